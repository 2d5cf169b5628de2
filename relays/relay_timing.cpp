// SPDX-License-Identifier: MIT
#include "relay_timing.h"

#include "duration.h"

#include <algorithm>
#include <cctype>

namespace {

// Lets relayDuration hand back both the relay and its parsed milliseconds in one optional.
struct RelayDuration {
    Relay relay;
    RelayTiming::Millis ms;
};

// "a=300ms": the relay and the duration, within the bounds; the error otherwise.
std::optional<RelayDuration> relayDuration(const std::string &option, const std::string &text,
                                           RelayTiming::Millis shortest,
                                           RelayTiming::Millis longest, std::string &error)
{
    // Built before any check because every bounds error names the same inclusive range, in the
    // units durationText picks for each end.
    const std::string range = durationText(shortest) + " to " + durationText(longest);
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        error = option + " " + text +
                ": give a relay and a duration, e.g. a=" + (option == "--pulse" ? "300ms" : "2h");
        return std::nullopt;
    }
    const std::optional<Relay> relay = relayLetter(text.substr(0, equals));
    if (!relay) {
        error = option + " " + text + ": the relay is a, b or c";
        return std::nullopt;
    }
    const std::optional<int64_t> ms = parseDuration(text.substr(equals + 1));
    // parseDuration reads digits only, so the value is never negative; text it can't read and a
    // value outside shortest to longest inclusive get the same message.
    if (!ms || *ms < shortest || *ms > longest) {
        error = option + " " + text + ": give a duration from " + range +
                ": seconds (2, 0.3) or a number with ms, s, min, h or d (300ms, 5min)";
        return std::nullopt;
    }
    return RelayDuration{*relay, *ms};
}

} // namespace

std::optional<Relay> relayLetter(const std::string &text)
{
    if (text.size() != 1)
        return std::nullopt;
    // The unsigned char cast keeps std::tolower defined for every byte; upper and lower case name
    // the same relay.
    const char letter = char(std::tolower(static_cast<unsigned char>(text[0])));
    if (letter < 'a' || letter > 'c')
        return std::nullopt;
    // Relies on Relay being declared A, B, C, so the letter's offset from 'a' is its index.
    return Relay(letter - 'a');
}

bool RelayTiming::any() const
{
    // One test serves both duration arrays, where 0 means unset.
    const auto set = [](Millis ms) { return ms > 0; };
    return std::any_of(pulseMs.begin(), pulseMs.end(), set) ||
           std::any_of(maxOnMs.begin(), maxOnMs.end(), set) ||
           std::any_of(interlocked.begin(), interlocked.end(), [](bool on) { return on; });
}

std::optional<std::string> RelayTiming::addPulse(const std::string &text)
{
    std::string error;
    const auto given = relayDuration("--pulse", text, kShortestPulseMs, kLongestPulseMs, error);
    if (!given)
        return error;
    const size_t i = indexOf(given->relay);
    // Pulse and longest on-time exclude each other per relay: whichever option comes first holds,
    // and a repeat of the same option is refused too.
    if (pulseMs[i] != 0)
        return "--pulse " + text + ": that relay has a pulse already";
    if (maxOnMs[i] != 0)
        return "--pulse " + text +
               ": that relay has --max-on: a momentary relay is on only for "
               "its pulse";
    pulseMs[i] = given->ms;
    return std::nullopt;
}

std::optional<std::string> RelayTiming::addMaxOn(const std::string &text)
{
    std::string error;
    const auto given = relayDuration("--max-on", text, kShortestMaxOnMs, kLongestMaxOnMs, error);
    if (!given)
        return error;
    const size_t i = indexOf(given->relay);
    if (maxOnMs[i] != 0)
        return "--max-on " + text + ": that relay has a longest on-time already";
    if (pulseMs[i] != 0)
        return "--max-on " + text +
               ": that relay is momentary (--pulse): it is on only for its "
               "pulse";
    maxOnMs[i] = given->ms;
    return std::nullopt;
}

std::optional<std::string> RelayTiming::setInterlock(const std::string &text)
{
    std::array<bool, 3> group{};
    int members = 0;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        const std::string part =
            text.substr(from, comma == std::string::npos ? comma : comma - from);
        const std::optional<Relay> relay = relayLetter(part);
        if (!relay)
            return "--interlock " + text + ": give two or three of the relays a, b and c, e.g. a,b";
        if (group[indexOf(*relay)])
            return "--interlock " + text + ": relay " + part + " is in the group twice";
        group[indexOf(*relay)] = true;
        ++members;
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    if (members < 2)
        return "--interlock " + text + ": a group needs two or three relays";
    // Assigned only after all parts pass, replacing any earlier group, so there is only ever one
    // group.
    interlocked = group;
    return std::nullopt;
}

std::optional<std::string> RelayTiming::setDeadTime(const std::string &text)
{
    const std::optional<int64_t> ms = parseDuration(text);
    // Zero is accepted, since parseDuration never yields a negative; a later --dead-time replaces
    // an earlier one.
    if (!ms || *ms > kLongestDeadTimeMs)
        return "--dead-time " + text + ": give a duration from 0 ms to " +
               durationText(kLongestDeadTimeMs) +
               ": seconds (1, 0.5) or a number with ms, s or min (500ms)";
    deadTimeMs = *ms;
    return std::nullopt;
}
