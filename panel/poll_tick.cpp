// SPDX-License-Identifier: MIT
// Once a second while a port is open: the relays follow their switches, the indicators follow
// the inputs. Every line and every control is written on every active tick.
#include "line_control.h"

#include <utility>

void LineControl::pressAgain(Relay relay)
{
    if (m_rules.pulseSeconds[size_t(relay)] > 0 && m_relays[size_t(relay)].value_or(false))
        m_pressedAgain[size_t(relay)] = true;
}

std::array<bool, 3> LineControl::levelsUnderRules()
{
    std::array<bool, 3> on{};
    for (const Relay relay : {Relay::A, Relay::B, Relay::C}) {
        const size_t i = size_t(relay);
        on[i] = m_controls.switchState(relay) != 0;
        // Pressed again during its pulse: off for this tick, and the next starts a new one.
        if (on[i] && std::exchange(m_pressedAgain[i], false))
            on[i] = false;
        if (!on[i])
            m_ticksOn[i] = 0; // a pulse starts afresh with the next check
    }
    // Interlocked: a switch checked since the last tick unchecks the others of the group (the
    // first of them, in the order A, B, C, where several were checked at once).
    std::optional<Relay> checkedNow;
    for (const Relay relay : {Relay::A, Relay::B, Relay::C}) {
        if (m_rules.isInterlocked(relay) && on[size_t(relay)] && !m_switchesSeen[size_t(relay)]) {
            checkedNow = relay;
            break;
        }
    }
    for (const Relay relay : {Relay::A, Relay::B, Relay::C}) {
        const size_t i = size_t(relay);
        const bool keep = !checkedNow || relay == *checkedNow;
        if (m_rules.isInterlocked(relay) && on[i] && !keep) {
            m_controls.setSwitchState(relay, 0);
            on[i] = false;
        }
    }
    // Of what is still checked, the first counts; the others wait.
    bool oneOn = false;
    for (const Relay relay : {Relay::A, Relay::B, Relay::C}) {
        const size_t i = size_t(relay);
        if (!m_rules.isInterlocked(relay) || !on[i])
            continue;
        if (oneOn) {
            on[i] = false;
            continue;
        }
        oneOn = true;
        // A dead time of one tick: on only once every other relay of the group was off at the
        // last tick, so two outputs are never on at once, not even between two writes.
        for (const Relay other : {Relay::A, Relay::B, Relay::C}) {
            if (other != relay && m_rules.isInterlocked(other) &&
                m_relays[size_t(other)].value_or(false))
                on[i] = false;
        }
    }
    for (const Relay relay : {Relay::A, Relay::B, Relay::C})
        m_switchesSeen[size_t(relay)] = m_controls.switchState(relay) != 0;
    return on;
}

void LineControl::pollTick()
{
    if (m_closing || m_ComPort <= 0)
        return;
    const auto port = static_cast<int16_t>(m_ComPort);

    using Output = void (RS232::*)(int16_t, int16_t);
    static constexpr std::pair<Relay, Output> kRelays[] = {
        {Relay::A, &RS232::DTR}, {Relay::B, &RS232::RTS}, {Relay::C, &RS232::TXD}};
    std::array<bool, 3> levels{};
    if (m_rules.any())
        levels = levelsUnderRules();
    for (const auto &[relay, drive] : kRelays) {
        const bool on = m_rules.any() ? levels[size_t(relay)] : m_controls.switchState(relay) != 0;
        (m_lines.*drive)(port, on ? 1 : 0);
        m_relays[size_t(relay)] = on;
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

    // A momentary relay on for its time is unchecked, as a person would: off at the next tick.
    for (const Relay relay : {Relay::A, Relay::B, Relay::C}) {
        const int pulse = m_rules.pulseSeconds[size_t(relay)];
        if (pulse > 0 && levels[size_t(relay)] && ++m_ticksOn[size_t(relay)] >= pulse) {
            m_controls.setSwitchState(relay, 0);
            m_switchesSeen[size_t(relay)] = false;
        }
    }

    // An unplugged device keeps the caption but says so in the status's reason, until it is
    // back; the label is written only when that changes.
    m_guarded = m_lines.guarded();
    m_deviceGone = m_lines.deviceGone(port);
    m_adapter = m_lines.adapterName(port);
    const std::string notice = m_lines.portNotice(port);
    if (notice != m_shownNotice) {
        m_shownNotice = notice;
        m_controls.setStatus(kComOpen, notice);
    }
}
