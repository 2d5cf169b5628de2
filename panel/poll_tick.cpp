// SPDX-License-Identifier: MIT
// Once a second while a port is open: the relays are driven as the machine says, the
// indicators follow the inputs. Every line and every control is written on every active tick.
#include "line_control.h"

#include <algorithm>
#include <utility>
#include <vector>

LineControl::Millis LineControl::tickTime()
{
    // Whole ticks from the first: durations round up to them, whatever a tick's jitter, while
    // a tick far late (a suspend) still counts the time that passed.
    const Millis now = m_clock();
    if (!m_lastTick)
        return *(m_lastTick = now);
    const Millis grid = *m_lastTick + (now - *m_lastTick + kTickMs / 2) / kTickMs * kTickMs;
    return *(m_lastTick = std::max(*m_lastTick + kTickMs, grid));
}

void LineControl::takeSwitches(Millis tickTime)
{
    using Verb = RelayMachine::Verb;
    struct Feed {
        Relay relay;
        Verb verb;
        RelayMachine::CommandId id = 0;
        std::optional<Millis> expiresAt;
    };
    std::vector<Feed> feeds;
    for (const Relay relay : kRelays) {
        const size_t i = indexOf(relay);
        const bool on = m_controls.switchState(relay) != 0;
        const std::optional<Waiting> waiting = std::exchange(m_waiting[i], std::nullopt);
        if (waiting && (waiting->verb == Verb::On) == on) {
            feeds.push_back({relay, waiting->verb, waiting->id, waiting->expiresAt});
            continue;
        }
        // A click since the remote command: the click is the later word.
        if (waiting && waiting->id && m_hooks.answered)
            m_hooks.answered({waiting->id, relay, RelayMachine::Outcome::Overtaken,
                              m_relays[i].value_or(false)});
        if (on != m_switchesSeen[i])
            feeds.push_back({relay, on ? Verb::On : Verb::Off, 0, std::nullopt});
    }
    // Two of the interlocked group asked for between the same two ticks: the first in the
    // order A, B, C counts, and the other is unchecked.
    bool groupTaken = false;
    std::erase_if(feeds, [&](const Feed &feed) {
        if (feed.verb != Verb::On || !timing().isInterlocked(feed.relay))
            return false;
        if (!std::exchange(groupTaken, true))
            return false;
        if (feed.id && m_hooks.answered)
            m_hooks.answered({feed.id, feed.relay, RelayMachine::Outcome::Overtaken,
                              m_relays[indexOf(feed.relay)].value_or(false)});
        m_controls.setSwitchState(feed.relay, 0);
        return true;
    });
    std::stable_partition(feeds.begin(), feeds.end(),
                          [](const Feed &feed) { return feed.verb == Verb::Off; });
    for (const Feed &feed : feeds)
        m_machine.command(feed.relay, feed.verb, tickTime, feed.id, feed.expiresAt);
    m_machine.advance(tickTime);
}

void LineControl::pollTick()
{
    if (m_closing || m_ComPort <= 0)
        return;
    const auto port = static_cast<int16_t>(m_ComPort);
    const Millis now = m_acting == Acting::AtTick ? tickTime() : m_clock();
    syncReady(now);
    if (m_acting == Acting::AtTick)
        takeSwitches(now);
    else
        m_machine.advance(now);
    afterMachine(true);
    for (const Relay relay : kRelays)
        m_switchesSeen[indexOf(relay)] = m_controls.switchState(relay) != 0;

    using Output = void (RS232::*)(int16_t, int16_t);
    static constexpr std::pair<Relay, Output> kOutputs[] = {
        {Relay::A, &RS232::DTR}, {Relay::B, &RS232::RTS}, {Relay::C, &RS232::TXD}};
    const std::array<bool, 3> levels = m_machine.levels();
    for (const auto &[relay, drive] : kOutputs) {
        const bool on = levels[indexOf(relay)];
        (m_lines.*drive)(port, on ? 1 : 0);
        m_relays[indexOf(relay)] = on;
        m_controls.setStateText(relay, on ? kRelayOn : kRelayOff);
    }

    using Input = int16_t (RS232::*)(int16_t);
    static constexpr std::pair<Indicator, Input> kInputs[] = {{Indicator::Dsr, &RS232::DSR},
                                                              {Indicator::Cts, &RS232::CTS},
                                                              {Indicator::Dcd, &RS232::DCD},
                                                              {Indicator::Ri, &RS232::RI}};
    // Only exactly 1 is active: a failing read shows as an inactive line.
    for (const auto &[indicator, read] : kInputs)
        m_controls.setIndicator(indicator, (m_lines.*read)(port) == 1 ? 1 : 0);

    // An unplugged device keeps the caption but says so in the status's reason, until it is
    // back; the label is written only when that changes.
    m_guarded = m_lines.guarded();
    m_adapter = m_lines.adapterName(port);
    const std::string notice = m_lines.portNotice(port);
    if (notice != m_shownNotice) {
        m_shownNotice = notice;
        m_controls.setStatus(kComOpen, notice);
    }
}
