// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// How a serial device's driver reports its inputs, as far as counting them goes, read from
// sysfs (no device is opened for it):
// - whether it counts RI only as it ends: the 8250 family's trailing-edge interrupt, whatever
//   the device is called (other drivers name their ports ttyS too);
// - how long its counts of changes may lag the levels: a USB adapter reports changes with its
//   status packets (an FTDI every latency-timer period, adjustable in sysfs), while the levels
//   are read live; a level that disagrees with the counts waits this long for them.
struct DriverTraits {
    std::string driver; // the driver's name ("serial8250", "ftdi_sio" …); empty when unknown
    bool ringCountsEnds = false;
    int countsLagMs = kUnknownLagMs;

    // For a driver of which nothing is known (a pseudo-terminal, a USB driver whose report
    // interval can't be read): longer than any common adapter's interrupt interval.
    static constexpr int kUnknownLagMs = 64;
};

// The traits of the tty device node (followed to its name), from the sysfs tree at sysRoot.
DriverTraits driverTraits(const std::string &node, const std::string &sysRoot = "/sys");
