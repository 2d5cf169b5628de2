// SPDX-License-Identifier: MIT
#include "line_gate.h"

#include <atomic>
#include <ctime>

namespace {

// Sequentially consistent both ways: a writer counts itself in and then looks at the gate, the
// net closes the gate and then looks at the count, so one of the two always sees the other.
std::atomic<int> s_inside = 0;
std::atomic<bool> s_closed = false;
// This thread's own writes in flight: a net that interrupted one of them on its own thread
// must not wait for it (it can't go on until the net is done).
thread_local int t_inside = 0;

// A write is a system call or two; a driver that has hung in one gets this long.
constexpr int kDrainSteps = 500;
constexpr timespec kDrainStep{0, 1'000'000};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

} // namespace

bool LineGate::enter()
{
    s_inside.fetch_add(1);
    ++t_inside;
    if (!s_closed.load())
        return true;
    leave();
    return false;
}

void LineGate::leave()
{
    --t_inside;
    s_inside.fetch_sub(1);
}

void LineGate::closeAndDrain()
{
    s_closed.store(true);
    for (int step = 0; step < kDrainSteps && s_inside.load() > t_inside; ++step)
        ::nanosleep(&kDrainStep, nullptr);
}

bool LineGate::isClosed()
{
    return s_closed.load();
}
