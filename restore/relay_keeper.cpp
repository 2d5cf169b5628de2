// SPDX-License-Identifier: MIT
#include "relay_keeper.h"

#include "state_file.h"

#include <cstring>

RestoreDecision RelayKeeper::atFirstOpen()
{
    m_decided = true;
    int error = 0;
    const std::optional<std::string> text = StateFile::read(m_directory, error);
    if (error)
        return {{},
                "nothing restored: the kept state can't be read: " +
                    std::string(std::strerror(error)),
                false};
    RestoreDecision decision = decideRestore(m_asked, m_rules, text, m_clocks());
    if (decision.setAside) {
        if (const int aside = StateFile::setAside(m_directory); aside == 0)
            decision.said += "; kept aside as " + std::string(StateFile::kAside);
    } else if (text) {
        std::string why;
        if (const auto kept = KeptState::fromText(*text, why))
            m_kept = kept->relays;
    }
    return decision;
}

int RelayKeeper::afterTick(const std::array<std::optional<bool>, 3> &relays)
{
    if (!m_decided || !relays[0] || !relays[1] || !relays[2])
        return 0;
    const std::array<bool, 3> driven{*relays[0], *relays[1], *relays[2]};
    if (m_kept == driven)
        return 0;
    return keep(driven);
}

int RelayKeeper::atStop()
{
    if (!m_decided || !m_kept)
        return 0;
    return keep(*m_kept);
}

int RelayKeeper::keep(const std::array<bool, 3> &relays)
{
    const ClockReading now = m_clocks();
    KeptState state;
    state.bootId = now.bootId;
    state.bootMs = now.bootMs;
    state.wallMs = now.wallMs;
    state.relays = relays;
    const int error = StateFile::write(m_directory, state.text());
    if (error == 0)
        m_kept = relays;
    return error;
}
