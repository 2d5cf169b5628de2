// SPDX-License-Identifier: MIT
#pragma once

#include "relay.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// How the relays may be switched, beyond plain latched switches, from the command line:
// momentary relays (--pulse: on for a set time after any press, then off), a longest on-time
// for latched ones (--max-on), and one interlocked group (--interlock: at most one of it on,
// with a dead time, --dead-time, between one going off and another coming on). None of it by
// default. Durations in milliseconds.
struct RelayTiming {
    using Millis = int64_t;
    static constexpr Millis kShortestPulseMs = 50;
    static constexpr Millis kLongestPulseMs = 3'600'000;
    static constexpr Millis kShortestMaxOnMs = 1000;
    static constexpr Millis kLongestMaxOnMs = 7 * 86'400'000LL;
    static constexpr Millis kDefaultDeadTimeMs = 1000;
    static constexpr Millis kLongestDeadTimeMs = 3'600'000;

    std::array<Millis, 3> pulseMs{}; // by Relay; 0: latched
    std::array<Millis, 3> maxOnMs{}; // by Relay; 0: no longest on-time
    std::array<bool, 3> interlocked{};
    Millis deadTimeMs = kDefaultDeadTimeMs;

    bool any() const;
    bool momentary(Relay relay) const { return pulseMs[indexOf(relay)] > 0; }
    bool isInterlocked(Relay relay) const { return interlocked[indexOf(relay)]; }

    // "a=300ms" for --pulse, into these rules; the error when it can't be.
    std::optional<std::string> addPulse(const std::string &text);
    // "a=2h" for --max-on.
    std::optional<std::string> addMaxOn(const std::string &text);
    // "a,b" or "a,b,c" for --interlock.
    std::optional<std::string> setInterlock(const std::string &text);
    // "500ms" for --dead-time.
    std::optional<std::string> setDeadTime(const std::string &text);
};

// "a", "b" or "c", in either case.
std::optional<Relay> relayLetter(const std::string &text);
