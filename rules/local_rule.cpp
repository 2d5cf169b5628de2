// SPDX-License-Identifier: MIT
#include "local_rule.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace {

// The order fixes each input's number (dsr 0, cts 1, dcd 2, ri 3), which is what LocalRule::input
// holds.
constexpr std::array<std::string_view, 4> kInputs = {"dsr", "cts", "dcd", "ri"};

std::string lower(std::string text)
{
    // Going through unsigned char keeps tolower's argument in range for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// "on" or "off" (an edge, or what to do with a relay), also "toggle" where it may be.
std::optional<RelayMachine::Verb> verbNamed(std::string_view word)
{
    if (word == "on")
        return RelayMachine::Verb::On;
    if (word == "off")
        return RelayMachine::Verb::Off;
    if (word == "toggle")
        return RelayMachine::Verb::Toggle;
    return std::nullopt;
}

} // namespace

std::optional<LocalRule> LocalRule::read(const std::string &given, std::string &error)
{
    // Everything is lowercased first, so "CTS:ON=A:Toggle" reads like "cts:on=a:toggle", and
    // duplicates compare by this text.
    const std::string text = lower(given);
    const auto fail = [&](const std::string &why) {
        // The message quotes the text as it was given, not the lowercased one.
        error = "--rule " + given + ": " + why;
        return std::nullopt;
    };
    LocalRule rule;
    rule.text = text;
    // The text splits at the first '='. Any later '=' stays in the action and fails there.
    const size_t equals = text.find('=');
    if (equals == std::string::npos)
        return fail("give WHEN=ACTION, e.g. cts:on=a:toggle");
    const std::string when = text.substr(0, equals);
    std::string action = text.substr(equals + 1);
    const size_t at = action.find('@');
    // Everything from '@' on must be exactly "@offline". "a:on@offline" leaves the action "a:on".
    if (at != std::string::npos) {
        if (action.substr(at) != "@offline")
            return fail("only @offline may follow the action");
        rule.offlineOnly = true;
        action.resize(at);
    }
    const size_t whenColon = when.find(':');
    // Without a ':', substr(0, npos) is the whole of WHEN, which may equal an input name. That is
    // why the npos check is needed as well.
    const auto input =
        std::find(kInputs.begin(), kInputs.end(), std::string_view(when).substr(0, whenColon));
    if (whenColon == std::string::npos || input == kInputs.end())
        return fail("the input is dsr, cts, dcd or ri, e.g. cts:on");
    rule.input = int(input - kInputs.begin());
    const auto edge = verbNamed(std::string_view(when).substr(whenColon + 1));
    // Toggle is a verb but not an edge, so it is refused for WHEN.
    if (!edge || *edge == RelayMachine::Verb::Toggle)
        return fail("an input's edge is on (it became active) or off, e.g. cts:on");
    rule.edge = *edge == RelayMachine::Verb::On;
    const size_t actionColon = action.find(':');
    // Without a ':' no relay letter is looked up, and the rule fails as having no relay.
    const std::optional<Relay> relay = actionColon == std::string::npos
                                           ? std::nullopt
                                           : relayLetter(action.substr(0, actionColon));
    if (!relay)
        return fail("the relay is a, b or c, e.g. a:toggle");
    rule.relay = *relay;
    // A missing ':' already failed at the relay check, so actionColon is a real position here.
    const auto verb = verbNamed(std::string_view(action).substr(actionColon + 1));
    if (!verb)
        return fail("what the relay does is on, off or toggle, e.g. a:toggle");
    rule.verb = *verb;
    return rule;
}

std::optional<std::string> RuleBook::add(const std::string &text)
{
    std::string error;
    const std::optional<LocalRule> rule = LocalRule::read(text, error);
    if (!rule)
        return error;
    // Two rules conflict when input, edge and relay all match, whatever their verbs or @offline
    // marks. Identical text gets its own message.
    for (const LocalRule &before : m_rules) {
        if (before.input != rule->input || before.edge != rule->edge || before.relay != rule->relay)
            continue;
        if (before.text == rule->text)
            return "--rule " + text + ": given twice";
        // On the same edge (an @offline rule acts beside one that always does), for one relay:
        // one of them would undo the other, or do the same again.
        return "--rule " + text + ": acts on relay " +
               std::string(1, char('a' + int(rule->relay))) + " at the same edge as --rule " +
               before.text;
    }
    // m_rules keeps the order given, which is the order in which rules on one edge fire.
    m_rules.push_back(*rule);
    return std::nullopt;
}

std::string RuleBook::text() const
{
    std::string text;
    // Rules are joined with "\n" between them and none at the end; an empty book gives "".
    for (const LocalRule &rule : m_rules)
        text += (text.empty() ? "" : "\n") + rule.text;
    return text;
}
