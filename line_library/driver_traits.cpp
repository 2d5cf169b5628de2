// SPDX-License-Identifier: MIT
#include "driver_traits.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// The drivers built on the 8250 core, and those that read the same register, which count RI at
// its trailing edge only.
bool isAn8250(const std::string &driver)
{
    static constexpr std::array<std::string_view, 10> kNames = {
        "serial", // 8250_pnp and 8250_pci register as "serial"
        "dw-apb-uart", "of_serial", "bcm2835-aux-uart", "exar_serial", "mt6577-uart", "tegra-uart",
        // Not on the 8250 core, but its interrupt the same way: RI's trailing edge only.
        "serial-tegra", "pxa2xx-uart", "omap_uart"};
    return driver.find("8250") != std::string::npos ||
           std::find(kNames.begin(), kNames.end(), driver) != kNames.end();
}

int readNumber(const fs::path &file, int fallback)
{
    std::ifstream in(file);
    int value = fallback;
    if (!(in >> value) || value < 0 || value > 1000)
        return fallback;
    return value;
}

} // namespace

DriverTraits driverTraits(const std::string &node, const std::string &sysRoot)
{
    DriverTraits traits;
    std::error_code error;
    const fs::path resolved = fs::canonical(node, error);
    const std::string name = (error ? fs::path(node) : resolved).filename().string();
    const fs::path tty = fs::path(sysRoot) / "class" / "tty" / name;
    fs::path at = fs::canonical(tty / "device", error);
    if (error)
        return traits;
    const fs::path root = fs::canonical(sysRoot, error);
    // The tty's device, or above it the hardware's: the serial core's own port and controller
    // devices (the serial-base bus) stand between them in newer kernels.
    for (; !error && at != root && at.has_relative_path(); at = at.parent_path()) {
        const fs::path driver = fs::read_symlink(at / "driver", error);
        if (error) {
            error.clear();
            continue;
        }
        const fs::path bus = fs::read_symlink(at / "subsystem", error);
        error.clear();
        if (bus.filename() == "serial-base")
            continue;
        traits.driver = driver.filename().string();
        break;
    }
    traits.ringCountsEnds = isAn8250(traits.driver);
    if (traits.ringCountsEnds) {
        // Levels and counts come from one interrupt.
        traits.countsLagMs = 10;
    } else if (fs::exists(tty / "device" / "latency_timer", error)) {
        // An FTDI adapter sends its status every latency-timer period: twice that, and a margin
        // for the USB scheduling.
        traits.countsLagMs = 2 * readNumber(tty / "device" / "latency_timer", 16) + 10;
    }
    return traits;
}
