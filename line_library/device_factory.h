#pragma once

#include "line_device.h"

#include <memory>
#include <string>

// The device for a mapped name: the loopback plug for "loopback", else a real serial port.
std::unique_ptr<LineDevice> makeLineDevice(const std::string &device);
