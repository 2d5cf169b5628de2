// SPDX-License-Identifier: MIT
#pragma once

#include "input_sample.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// How many times each input became active since the program started, from the drivers' counts
// of changes and the levels: a pulse counts once, whether its edges were seen one by one or
// both fell between two samples. The counts go on across devices (a replug, another port):
// each device's counts are taken as differences from those it had as it opened.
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

    // A device's first sample (as it opened, or came back): its counts start from here. An
    // input inactive before and active now became active in the gap; none did at the start.
    std::array<Step, kInputs> begin(const InputSample &first);
    // A later sample of the same device.
    std::array<Step, kInputs> take(const InputSample &sample);
    // The levels as the tick read them, where the driver can't count: a change is one edge.
    std::array<Step, kInputs> takeLevels(const std::array<bool, kInputs> &levels);

    uint64_t count(size_t input) const { return m_counts[input]; }
    bool level(size_t input) const { return m_levels[input].value_or(false); }

private:
    Step step(size_t input, bool level, uint32_t rises);

    std::array<uint64_t, kInputs> m_counts{};
    std::array<std::optional<bool>, kInputs> m_levels; // none before the first sample
    InputSample m_last;                                // of the device now
};
