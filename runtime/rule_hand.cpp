// SPDX-License-Identifier: MIT
#include "rule_hand.h"

#include "input_feed.h"
#include "line_control.h"
#include "panel_remote.h"

// The book is moved into the runner. The remote and the logic are held by reference, so both must
// outlive this hand.
RuleHand::RuleHand(RuleBook book, InputFeed &inputs, PanelRemote &remote, const LineControl &logic)
    : m_runner(std::move(book)), m_remote(remote), m_logic(logic)
{
    // Each state change the feed publishes reaches edge on this object's thread. Qt drops the
    // connection when either object is destroyed.
    connect(&inputs, &InputFeed::stateChanged, this, &RuleHand::edge);
}

void RuleHand::edge(int input, bool active, bool firstSample)
{
    // The runner picks which rules this edge sets off, given whether the lines are ready. Each
    // picked rule then goes out as an ordinary command.
    for (const LocalRule *rule :
         m_runner.changed(input, active, firstSample, m_logic.linesReady())) {
        const QString by = QStringLiteral("rule ") + QString::fromStdString(rule->text);
        // An empty answer means the command was taken. Any other answer is the refusal text, which
        // then becomes what happened.
        const QString refused = m_remote.command(rule->relay, rule->verb, by);
        // This is read after the command, so a toggle reports the state it left the relay in.
        const bool on = m_logic.told()[indexOf(rule->relay)];
        m_remote.setHappened(refused.isEmpty() ? QStringLiteral("relay %1 switched %2 by %3")
                                                     .arg(QLatin1Char(letterOf(rule->relay)))
                                                     .arg(on ? "on" : "off", by)
                                               : refused);
    }
}
