// SPDX-License-Identifier: MIT
#include "process_gaps.h"

#include <atomic>

namespace {

std::atomic<int64_t> s_lastAwake = 0;
std::atomic<int64_t> s_wokeAt = INT64_MIN / 2;
std::atomic<int64_t> s_lastGap = 0;
std::atomic<uint64_t> s_gaps = 0;
std::atomic<bool> s_watched = false;

} // namespace

void ProcessGaps::watch()
{
    s_watched = true;
}

bool ProcessGaps::awake(int64_t nowMs)
{
    if (!s_watched.load())
        return false;
    // The latest time any thread was awake; whoever moves it across a gap is the one who tells.
    int64_t before = s_lastAwake.load();
    while (before < nowMs && !s_lastAwake.compare_exchange_weak(before, nowMs)) {
    }
    if (before == 0 || nowMs - before <= kGapMs)
        return false;
    s_lastGap = nowMs - before;
    s_wokeAt = nowMs;
    ++s_gaps;
    return true;
}

uint64_t ProcessGaps::gaps()
{
    return s_gaps.load();
}

bool ProcessGaps::justWoke(int64_t nowMs)
{
    return nowMs - s_wokeAt.load() < kStaleForMs;
}

int64_t ProcessGaps::lastGapMs()
{
    return s_lastGap.load();
}
