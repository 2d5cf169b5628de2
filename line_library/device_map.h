// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <optional>
#include <string>

// The device behind a port number, or why there is none.
struct DeviceLookup {
    std::string device;
    std::string error;

    bool ok() const { return error.empty(); }
};

// Maps port numbers 1 to 7 to devices: RS232_COM<n> when it is set (a device path, or the word
// "loopback" for the built-in loopback plug), else the platform's n-th serial port.
class DeviceMap {
public:
    using Environment = std::function<std::optional<std::string>(const std::string &name)>;
    enum class Platform { Linux, Windows, Other };

    static constexpr int kFirstPort = 1;
    static constexpr int kLastPort = 7;
    static constexpr const char *kLoopback = "loopback";

    explicit DeviceMap(Environment environment, Platform platform = hostPlatform());
    // The process's RS232_COM<n>; with Platform::Other, only those: no port is the platform's
    // own by default.
    static DeviceMap fromProcessEnvironment(Platform platform = hostPlatform());
    static Platform hostPlatform();
    // Whether a mapped name means the loopback plug, written in any case.
    static bool isLoopback(const std::string &device);

    DeviceLookup lookup(int port) const;

private:
    Environment m_environment;
    Platform m_platform;
};
