// SPDX-License-Identifier: MIT
#pragma once

#include "rule_runner.h"

#include <QObject>

class InputFeed;
class LineControl;
class PanelRemote;

// The local rules as a hand on the relays, beside the remote doors: each edge the input feed
// publishes sets off the rules it should (RuleRunner decides which), and their actions go to the
// logic as any command does, named for the rule ("rule cts:on=a:toggle"), which the log and the
// status's reason then show. The service acts at once; the window at its tick.
class RuleHand : public QObject {
    Q_OBJECT

public:
    RuleHand(RuleBook book, InputFeed &inputs, PanelRemote &remote, const LineControl &logic);

    // The network door takes commands (a broker connected, the id held), or no longer does.
    void setDoorTakesCommands(bool takes) { m_runner.setDoorTakesCommands(takes); }

private:
    void edge(int input, bool active, bool firstSample);

    RuleRunner m_runner;
    PanelRemote &m_remote;
    const LineControl &m_logic;
};
