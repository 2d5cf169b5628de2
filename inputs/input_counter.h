// SPDX-License-Identifier: MIT
#pragma once

#include "input_sample.h"

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

// How many times each input became active since counting began, from the drivers' counts of
// changes and the levels: a pulse counts once, whether its edges were seen one by one or both
// fell between two samples, and in whatever order a driver's levels and counts arrive. The
// counts go on across devices (a replug, another port): each device's counts are taken as
// differences from those it had as it opened.
//
// The driver's counts are trusted. A level that disagrees with them counts as a change at
// once (so that it is published at the edge), owed by the counts: when they catch up, the
// change they show is the one already counted. Only if they haven't within the driver's lag
// (InputSample::countsLagMs) was it a change the driver missed, and it stays counted.
class InputCounter {
public:
    static constexpr size_t kInputs = 4; // DSR, CTS, DCD, RI

    // What one input did since the last sample.
    struct Step {
        bool was = false;   // its level before
        bool level = false; // its level now
        uint32_t rises = 0; // how often it became active in between

        // The states a subscriber should see, in order, for this step: the new level, with
        // one whole pulse shown where the edges fell between two samples.
        std::vector<bool> states() const;
    };

    // Counting goes on from these counts (kept from an earlier run), before the first sample.
    void startFrom(const std::array<uint64_t, kInputs> &counts) { m_counts = counts; }
    // A device's first sample (as it opened, or came back): its counts start from here. An
    // input inactive before and active now became active in the gap; none did at the start.
    std::array<Step, kInputs> begin(const InputSample &first);
    // A later sample of the same device, read at nowMs (a monotonic clock).
    std::array<Step, kInputs> take(const InputSample &sample, int64_t nowMs);
    // The levels as the tick read them, where the driver can't count: a change is one edge.
    std::array<Step, kInputs> takeLevels(const std::array<bool, kInputs> &levels);

    uint64_t count(size_t input) const { return m_counts[input]; }
    bool level(size_t input) const { return m_levels[input].value_or(false); }

private:
    Step step(size_t input, bool level, uint32_t rises);

    std::array<uint64_t, kInputs> m_counts{};
    std::array<std::optional<bool>, kInputs> m_levels; // none before the first sample
    InputSample m_last;                                // of the device now
    // Changes counted ahead of the driver's counts, by when they were seen, oldest first.
    std::array<std::deque<int64_t>, kInputs> m_owed;
};
