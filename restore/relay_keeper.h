// SPDX-License-Identifier: MIT
#pragma once

#include "restore_decision.h"

#include <array>
#include <optional>
#include <string>

// The relays kept across a restart, for the service: the states the ticks drive, written to
// the state directory when they change and once more at a clean stop (so that their age
// counts from then), and read back once, at the first open.
class RelayKeeper {
public:
    using Clocks = ClockReading (*)();

    RelayKeeper(std::string directory, RestoreAsked asked, RelayRules rules,
                Clocks clocks = readSystemClocks)
        : m_directory(std::move(directory)), m_asked(asked), m_rules(rules), m_clocks(clocks)
    {}

    // At the first successful open: what comes back on. Nothing is written before this.
    RestoreDecision atFirstOpen();
    // After a tick, the relays as it drove them (none before the first): written when they
    // changed (the clocks are read only then). 0, or the errno of a write that failed.
    int afterTick(const std::array<std::optional<bool>, 3> &relays);
    // At a clean stop, before the close sequence: the last driven states, dated now.
    int atStop();

private:
    int keep(const std::array<bool, 3> &relays);

    std::string m_directory;
    RestoreAsked m_asked;
    RelayRules m_rules;
    Clocks m_clocks;
    bool m_decided = false;
    std::optional<std::array<bool, 3>> m_kept; // what the file holds, once known
};
