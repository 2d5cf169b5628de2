// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

// The clocks a kept state is measured by, as the system gives them now.
struct ClockReading {
    std::string bootId;            // empty when it can't be read
    int64_t bootMs = 0;            // CLOCK_BOOTTIME
    int64_t wallMs = 0;            // CLOCK_REALTIME
    bool wallSynchronised = false; // the kernel says the wall clock is kept in step (NTP)
};

ClockReading readSystemClocks();
