// SPDX-License-Identifier: MIT
#include "device_map.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

DeviceMap::DeviceMap(Environment environment, Platform platform)
    : m_environment(std::move(environment)), m_platform(platform)
{}

DeviceMap DeviceMap::fromProcessEnvironment(Platform platform)
{
    // The variable is read at each lookup, not once here, so a later change to the environment is
    // seen by the next lookup.
    return DeviceMap(
        [](const std::string &name) -> std::optional<std::string> {
            if (const char *value = std::getenv(name.c_str()))
                return std::string(value);
            return std::nullopt;
        },
        platform);
}

DeviceMap::Platform DeviceMap::hostPlatform()
{
#if defined(_WIN32)
    return Platform::Windows;
#elif defined(__linux__)
    return Platform::Linux;
#else
    return Platform::Other;
#endif
}

bool DeviceMap::isLoopback(const std::string &device)
{
    // The lengths must match as well, so "loopback1" is no loopback; only the device's letters are
    // lowered, kLoopback being lowercase already.
    const std::string_view loopback = kLoopback;
    return std::equal(device.begin(), device.end(), loopback.begin(), loopback.end(),
                      [](char a, char b) { return std::tolower((unsigned char)a) == b; });
}

DeviceLookup DeviceMap::lookup(int port) const
{
    if (port < kFirstPort || port > kLastPort)
        return {{}, "no such port (1 to 7)"};
    const std::string variable = "RS232_COM" + std::to_string(port);
    // A set variable wins over the platform default on every platform.
    if (const auto value = m_environment(variable)) {
        // An empty value is a slip, not a wish for the default device: never guess a port.
        if (value->empty())
            return {{}, variable + " is empty"};
        return {*value, {}};
    }
    switch (m_platform) {
    case Platform::Windows:
        return {"COM" + std::to_string(port), {}};
    case Platform::Linux:
        // Linux numbers its ports from zero: port 1 is /dev/ttyS0, port 7 is /dev/ttyS6.
        return {"/dev/ttyS" + std::to_string(port - 1), {}};
    case Platform::Other:
        break;
    }
    // Only Platform::Other gets here, where a port has no device unless its variable names one.
    return {{}, variable + " is not set"};
}
