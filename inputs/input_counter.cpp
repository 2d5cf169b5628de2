// SPDX-License-Identifier: MIT
#include "input_counter.h"

namespace {

constexpr size_t kRi = 3;

// Rises where the driver counts only ends of activity (the 8250's RI): as many as ends, one
// fewer for a line active before, one more for a line active now.
uint32_t risesOfEnds(bool was, uint32_t ends, bool level)
{
    const int64_t rises = int64_t(ends) + (level ? 1 : 0) - (was ? 1 : 0);
    return rises > 0 ? uint32_t(rises) : 0;
}

} // namespace

std::vector<bool> InputCounter::Step::states() const
{
    std::vector<bool> seen;
    // Pulses that began and ended between the samples: one shown, the count tells how many.
    const uint32_t entering = !was && level ? 1 : 0;
    if (rises > entering) {
        seen.push_back(!was);
        seen.push_back(was);
    }
    if (level != was)
        seen.push_back(level);
    return seen;
}

InputCounter::Step InputCounter::step(size_t input, bool level, uint32_t rises)
{
    Step step{m_levels[input].value_or(level), level, rises};
    m_counts[input] += rises;
    m_levels[input] = level;
    return step;
}

std::array<InputCounter::Step, InputCounter::kInputs> InputCounter::begin(const InputSample &first)
{
    std::array<Step, kInputs> steps;
    for (size_t i = 0; i < kInputs; ++i) {
        const bool rose = m_levels[i].has_value() && !*m_levels[i] && first.active[i];
        steps[i] = step(i, first.active[i], rose ? 1 : 0);
    }
    m_last = first;
    for (std::deque<int64_t> &owed : m_owed)
        owed.clear();
    return steps;
}

std::array<InputCounter::Step, InputCounter::kInputs> InputCounter::take(const InputSample &sample,
                                                                         int64_t nowMs)
{
    std::array<Step, kInputs> steps;
    for (size_t i = 0; i < kInputs; ++i) {
        const bool was = m_levels[i].value_or(m_last.active[i]);
        // Unsigned: a counter that wrapped still gives the right difference.
        uint32_t changes = sample.changes[i] - m_last.changes[i];
        if (i == kRi && sample.ringCountsEnds) {
            steps[i] = step(i, sample.active[i], risesOfEnds(was, changes, sample.active[i]));
            continue;
        }
        // What the counts show now was counted already, as far as it was owed, oldest first,
        // however late this sample comes to see it.
        std::deque<int64_t> &owed = m_owed[i];
        while (!owed.empty() && changes > 0) {
            owed.pop_front();
            --changes;
        }
        // What they still don't show after the driver's lag they never will: the driver
        // missed those changes, and they stay counted.
        while (!owed.empty() && nowMs - owed.front() > sample.countsLagMs)
            owed.pop_front();
        uint32_t rises = was ? changes / 2 : (changes + 1) / 2;
        bool level = changes % 2 == 1 ? !was : was;
        // A level the counts don't lead to (yet): a change, counted now, owed by the counts.
        if (level != sample.active[i]) {
            level = sample.active[i];
            rises += level ? 1 : 0;
            owed.push_back(nowMs);
        }
        steps[i] = step(i, level, rises);
    }
    m_last = sample;
    return steps;
}

std::array<InputCounter::Step, InputCounter::kInputs>
InputCounter::takeLevels(const std::array<bool, kInputs> &levels)
{
    std::array<Step, kInputs> steps;
    for (size_t i = 0; i < kInputs; ++i) {
        const bool rose = m_levels[i].has_value() && !*m_levels[i] && levels[i];
        steps[i] = step(i, levels[i], rose ? 1 : 0);
    }
    return steps;
}
