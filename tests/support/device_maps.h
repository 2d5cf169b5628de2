// SPDX-License-Identifier: MIT
#pragma once

#include "device_map.h"

#include <string>

// A mapping that names the same device for every port, whatever the environment says.
inline DeviceMap everyPortIs(const std::string &device)
{
    return DeviceMap([device](const std::string &) { return device; }, DeviceMap::Platform::Other);
}
