// SPDX-License-Identifier: MIT
#include "input_counter.h"

namespace {

constexpr size_t kRi = 3;

// Rises among changes that alternate from was; a driver that missed a change (two edges
// closer than its interrupt) shows as levels that don't fit the count's parity, and the
// missing change is added.
uint32_t risesOfChanges(bool was, uint32_t changes, bool level)
{
    if ((was != level) != (changes % 2 == 1))
        ++changes;
    return was ? changes / 2 : (changes + 1) / 2;
}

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
    return steps;
}

std::array<InputCounter::Step, InputCounter::kInputs> InputCounter::take(const InputSample &sample)
{
    std::array<Step, kInputs> steps;
    for (size_t i = 0; i < kInputs; ++i) {
        const bool was = m_levels[i].value_or(m_last.active[i]);
        // Unsigned: a counter that wrapped still gives the right difference.
        const uint32_t changes = sample.changes[i] - m_last.changes[i];
        const bool ends = i == kRi && sample.ringCountsEnds;
        steps[i] = step(i, sample.active[i],
                        ends ? risesOfEnds(was, changes, sample.active[i])
                             : risesOfChanges(was, changes, sample.active[i]));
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
