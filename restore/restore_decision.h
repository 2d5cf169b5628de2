// SPDX-License-Identifier: MIT
#pragma once

#include "kept_state.h"
#include "relay_rules.h"
#include "system_clocks.h"

#include <array>
#include <optional>
#include <string>

// What --restore asks for.
struct RestoreAsked {
    static constexpr int kDefaultWithinSeconds = 300;
    static constexpr int kLongestWithinSeconds = 86400;

    std::array<bool, 3> relays{}; // A, B, C: whose state is brought back
    int withinSeconds = kDefaultWithinSeconds;
    bool acrossBoots = false;

    bool any() const { return relays[0] || relays[1] || relays[2]; }
};

// Which relays come back on at the first tick after the open, and what to say of it.
struct RestoreDecision {
    std::array<bool, 3> on{};
    std::string said;      // what was brought back and how old it was, or why nothing was
    bool setAside = false; // the file failed its checks: kept aside, never used
};

// The rule: only relays asked for, never a momentary one, at most one of an interlocked group,
// and only from a state that passes its checks and is younger than the limit, measured on the
// boot clock within one boot and, across a reboot only when asked, on a synchronised wall
// clock. text: the kept file's, none when there is none.
RestoreDecision decideRestore(const RestoreAsked &asked, const RelayRules &rules,
                              const std::optional<std::string> &text, const ClockReading &now);
