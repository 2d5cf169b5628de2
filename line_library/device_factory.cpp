// SPDX-License-Identifier: MIT
#include "device_factory.h"

#include "device_map.h"
#include "loopback_device.h"
#include "serial_port_device.h"

#include <filesystem>

std::unique_ptr<LineDevice> makeLineDevice(const std::string &device)
{
    // The loopback name, in any case, gives the built-in plug; every other name, the empty one
    // included, goes to the toolkit's serial port.
    if (DeviceMap::isLoopback(device))
        return std::make_unique<LoopbackDevice>();
    return std::make_unique<SerialPortDevice>(QString::fromStdString(device));
}

bool lineDeviceExists(const std::string &device)
{
    // Loopback, empty and relative names (such as "COM3") can't be checked as paths and count as
    // present; a filesystem error counts as absent.
    if (DeviceMap::isLoopback(device) || device.empty() || device.front() != '/')
        return true;
    std::error_code error;
    return std::filesystem::exists(device, error);
}
