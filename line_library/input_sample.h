// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>

// The four inputs at one moment as a driver reports them, in the order DSR, CTS, DCD, RI.
struct InputSample {
    std::array<bool, 4> active{};
    // The driver's own counts of changes of each line (TIOCGICOUNT's dsr, cts, dcd and rng),
    // kept since the device appeared and wrapping at 2^32.
    std::array<uint32_t, 4> changes{};
    // The 8250 counts RI only as it ends (its trailing-edge interrupt), and wakes a waiter
    // only then; every other driver counts both edges of every line.
    bool ringCountsEnds = false;
    // How long the counts may lag the levels with this driver (a USB adapter's report
    // interval): a level that disagrees with them waits this long before it counts as a
    // change the driver missed.
    int countsLagMs = 64;

    bool operator==(const InputSample &) const = default;
};
