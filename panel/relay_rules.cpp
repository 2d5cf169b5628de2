// SPDX-License-Identifier: MIT
#include "relay_rules.h"

#include <algorithm>
#include <cctype>

namespace {

// "a", "b" or "c", in either case.
std::optional<Relay> relayLetter(const std::string &text)
{
    if (text.size() != 1)
        return std::nullopt;
    // The cast to unsigned char keeps std::tolower defined for bytes above 127, and folding case
    // lets "B" name relay b.
    const char letter = char(std::tolower(static_cast<unsigned char>(text[0])));
    if (letter < 'a' || letter > 'c')
        return std::nullopt;
    // Relay is declared A, B, C in that order, so 'a' gives 0 and 'c' gives 2.
    return Relay(letter - 'a');
}

} // namespace

bool RelayRules::any() const
{
    // True once any pulse is positive or any relay is in the interlocked group; the all-zero,
    // all-false default gives false.
    return std::any_of(pulseSeconds.begin(), pulseSeconds.end(), [](int s) { return s > 0; }) ||
           std::any_of(interlocked.begin(), interlocked.end(), [](bool on) { return on; });
}

std::optional<std::string> RelayRules::addPulse(const std::string &text)
{
    const std::string usage = "--pulse " + text + ": give a relay and whole seconds, e.g. a=2";
    const size_t equals = text.find('=');
    if (equals == std::string::npos)
        return usage;
    const std::optional<Relay> relay = relayLetter(text.substr(0, equals));
    if (!relay)
        return "--pulse " + text + ": the relay is a, b or c";
    const std::string seconds = text.substr(equals + 1);
    // Four plain digits at most keep std::stoi from overflowing and shut out signs and decimals;
    // "0000" or "9999" still pass here and fail the range test below.
    if (seconds.empty() || seconds.size() > 4 ||
        !std::all_of(seconds.begin(), seconds.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return "--pulse " + text + ": give whole seconds from 1 to 3600";
    const int value = std::stoi(seconds);
    if (value < 1 || value > kLongestPulseSeconds)
        return "--pulse " + text + ": give whole seconds from 1 to 3600";
    // One pulse per relay: a second --pulse for it is refused rather than overwriting it, since 0
    // marks the relay as latching.
    if (pulseSeconds[size_t(*relay)] != 0)
        return "--pulse " + text + ": that relay has a pulse already";
    pulseSeconds[size_t(*relay)] = value;
    return std::nullopt;
}

std::optional<std::string> RelayRules::setInterlock(const std::string &text)
{
    std::array<bool, 3> group{};
    int members = 0;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        // With no comma left, npos as the length takes the rest; "a,b" yields "a" then "b", and an
        // empty part from "a," or "" is refused.
        const std::string part =
            text.substr(from, comma == std::string::npos ? comma : comma - from);
        const std::optional<Relay> relay = relayLetter(part);
        if (!relay)
            return "--interlock " + text + ": give two or three of the relays a, b and c, e.g. a,b";
        if (group[size_t(*relay)])
            return "--interlock " + text + ": relay " + part + " is in the group twice";
        group[size_t(*relay)] = true;
        ++members;
        if (comma == std::string::npos)
            break;
        from = comma + 1;
    }
    if (members < 2)
        return "--interlock " + text + ": a group needs two or three relays";
    // Stored only after every part checks out, and it replaces any earlier group.
    interlocked = group;
    return std::nullopt;
}
