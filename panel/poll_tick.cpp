// SPDX-License-Identifier: MIT
// Once a second while a port is open: the relays follow their switches, the indicators follow
// the inputs. Every line and every control is written on every active tick.
#include "line_control.h"

#include <utility>

void LineControl::pollTick()
{
    if (m_closing || m_ComPort <= 0)
        return;
    const auto port = static_cast<int16_t>(m_ComPort);

    using Output = void (RS232::*)(int16_t, int16_t);
    static constexpr std::pair<Relay, Output> kRelays[] = {
        {Relay::A, &RS232::DTR}, {Relay::B, &RS232::RTS}, {Relay::C, &RS232::TXD}};
    for (const auto &[relay, drive] : kRelays) {
        const bool on = m_controls.switchState(relay) != 0;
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
