// SPDX-License-Identifier: MIT
#include "system_clocks.h"

#include <fstream>
#include <sys/timex.h>
#include <time.h>

namespace {

int64_t millisecondsOf(clockid_t clock)
{
    timespec now{};
    if (::clock_gettime(clock, &now) != 0)
        return 0;
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

} // namespace

ClockReading readSystemClocks()
{
    ClockReading reading;
    // One boot, one id: read once.
    static const std::string bootId = [] {
        std::ifstream file("/proc/sys/kernel/random/boot_id");
        std::string id;
        std::getline(file, id);
        return file ? id : std::string();
    }();
    reading.bootId = bootId;
    reading.bootMs = millisecondsOf(CLOCK_BOOTTIME);
    reading.wallMs = millisecondsOf(CLOCK_REALTIME);
    // Only read (no mode set): the state an NTP daemon keeps the kernel's clock in. Refused
    // (EPERM under a system call filter) counts as not synchronised.
    timex status{};
    const int state = ::ntp_adjtime(&status);
    reading.wallSynchronised = state != -1 && state != TIME_ERROR && !(status.status & STA_UNSYNC);
    return reading;
}
