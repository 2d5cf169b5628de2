// SPDX-License-Identifier: MIT
#pragma once

#include "line_device.h"

#include <memory>
#include <string>

// The device for a mapped name: the loopback plug for "loopback", else a real serial port.
std::unique_ptr<LineDevice> makeLineDevice(const std::string &device);

// Whether the device is there to be opened (a USB adapter plugged in); always true where that
// can't be told from a path.
bool lineDeviceExists(const std::string &device);
