// SPDX-License-Identifier: MIT
#pragma once

#include "relay.h"
#include "relay_machine.h"

#include <optional>
#include <string>
#include <vector>

// A local rule (--rule WHEN=ACTION[@offline]): an input's edge switches a relay, with no network
// in between, and only as written. WHEN is an input (dsr, cts, dcd, ri) and the edge it takes
// (on: it became active, off: inactive); ACTION a relay (a, b, c) and what to do with it (on,
// off, toggle; a toggle presses a momentary relay); @offline: only while the network door
// can't take commands.
struct LocalRule {
    int input = 0; // DSR, CTS, DCD, RI
    bool edge = true;
    Relay relay = Relay::A;
    RelayMachine::Verb verb = RelayMachine::Verb::On;
    bool offlineOnly = false;
    std::string text; // as written, in lower case: "cts:on=a:toggle"

    // The rule a text spells; none, with the error naming it and what is wrong.
    static std::optional<LocalRule> read(const std::string &text, std::string &error);
};

// The rules as given, in order: several on one edge act in that order.
class RuleBook {
public:
    // Adds a rule; the error when it can't be read, or when it and one given before act on the
    // same relay at the same edge (a:on and a:off would contradict each other; twice the same
    // would act twice).
    std::optional<std::string> add(const std::string &text);
    const std::vector<LocalRule> &rules() const { return m_rules; }
    bool empty() const { return m_rules.empty(); }
    // The rules as given, one a line.
    std::string text() const;

private:
    std::vector<LocalRule> m_rules;
};
