// SPDX-License-Identifier: MIT
#pragma once

#include "line_failure.h"

#include <cstdint>
#include <string>

// The words a person reads for a failure: the port, the device it names (and the node opened,
// where that differs), what went wrong, and the usual remedy where there is one, e.g.
//   COM1 (/dev/ttyUSB0): Permission denied. Add your user to the dialout group: …
std::string failureText(int16_t port, const std::string &device, const std::string &node,
                        const DeviceStatus &status);

// A path cut down in the middle ("/dev/serial/by-id/usb-…-if00-port0") when it is too long to
// show whole in a tooltip.
std::string shortenedPath(const std::string &path);
