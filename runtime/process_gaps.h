// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

// Whether this process has just woken from a gap in its own time: stopped (SIGSTOP, a paused
// virtual machine, a hung host) or held up for seconds. Its threads note that they are awake as
// they work; the service's tick does at least once a second, so a thread that finds no one had
// been for much longer knows the process was not running meanwhile. What came in during the
// gap (commands queued in a socket) is stale: the other instances on its id, or the user, may
// have moved on. Times are milliseconds on CLOCK_BOOTTIME.
namespace ProcessGaps {

// Longer than this without a thread awake is a gap.
inline constexpr int64_t kGapMs = 3000;
// What is taken this soon after waking from a gap came in during it.
inline constexpr int64_t kStaleForMs = 1000;

// From now on gaps are watched (the service, whose tick is awake every second); before, none
// is ever found.
void watch();
// This thread is awake at nowMs; true when it wakes the process from a gap.
bool awake(int64_t nowMs);
// How many gaps the process has woken from: a thread that saw another number before knows
// there was one since.
uint64_t gaps();
// Whether what is taken at nowMs may have come in during the last gap; how long it was.
bool justWoke(int64_t nowMs);
int64_t lastGapMs();

} // namespace ProcessGaps
