// SPDX-License-Identifier: MIT
#pragma once

#include "controls.h"

#include <array>
#include <optional>
#include <string>

// How the relays may be switched, beyond the panel's plain latching switches: momentary relays
// (a switch checked by any hand is unchecked again after so many seconds, so the relay is on
// for that many ticks) and one interlocked group (at most one relay of it on, with a dead time
// of one tick between one going off and another coming on). None of it by default.
struct RelayRules {
    static constexpr int kLongestPulseSeconds = 3600;

    std::array<int, 3> pulseSeconds{}; // by Relay; 0: latching
    std::array<bool, 3> interlocked{}; // by Relay: members of the group

    bool any() const;
    bool isInterlocked(Relay relay) const { return interlocked[size_t(relay)]; }

    // "a=2" for --pulse, into these rules; the error when it can't be.
    std::optional<std::string> addPulse(const std::string &text);
    // "a,b" or "a,b,c" for --interlock; the error when it can't be.
    std::optional<std::string> setInterlock(const std::string &text);
};
