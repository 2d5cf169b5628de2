// SPDX-License-Identifier: MIT
#pragma once

#include "local_rule.h"

#include <vector>

// Which local rules an input's published change sets off, as written and only so:
// - an edge of the device as it runs, never the first sample after an open (or a replug),
//   which is a level: whatever changed before the port opened happened to no one;
// - only while the lines can be driven (a port open, its device there), never after the close
//   sequence began;
// - an @offline rule only while the network door can't take commands.
// Several rules on one edge act in the order given. The actions go through the same relay
// machine as every command, so its rules (interlock, dead time, pulse, longest on-time) hold.
class RuleRunner {
public:
    explicit RuleRunner(RuleBook book) : m_book(std::move(book)) {}

    // Whether the network door takes commands now (a broker connected, this service holding its
    // id); without a network door, false from the start.
    void setDoorTakesCommands(bool takes) { m_doorTakes = takes; }
    bool doorTakesCommands() const { return m_doorTakes; }

    // An input's published state changed to level. firstSample: it came with a device's first
    // sample (the open, a replug), and is no edge. linesReady: commands can act now.
    std::vector<const LocalRule *> changed(int input, bool level, bool firstSample,
                                           bool linesReady) const;

    const RuleBook &book() const { return m_book; }

private:
    RuleBook m_book;
    bool m_doorTakes = false;
};
