// SPDX-License-Identifier: MIT
// "Otevřít COM": the selectors' texts become settings, and the library is asked to open the port.
#include "line_control.h"
#include "setting_value.h"

#include <array>
#include <limits>
#include <optional>
#include <utility>

namespace {

const char *nameOf(Selector selector)
{
    switch (selector) {
    case Selector::Port:
        return "port";
    case Selector::BaudRate:
        return "baud rate";
    case Selector::Parity:
        return "parity";
    case Selector::DataBits:
        return "data bits";
    case Selector::StopBits:
        return "stop bits";
    case Selector::Buffer:
        break;
    }
    return "buffer";
}

template <typename Int> bool fits(double value)
{
    return value >= std::numeric_limits<Int>::min() && value <= std::numeric_limits<Int>::max();
}

// A value that can't be converted ends the attempt before the library is called.
int16_t stop(std::string &reason, Selector selector)
{
    reason = std::string(nameOf(selector)) + ": the number is out of range";
    return 0;
}

} // namespace

void LineControl::openPort()
{
    if (m_closing)
        return;
    std::string reason;
    m_shownNotice.clear();
    if (attemptOpen(reason) != 0) {
        m_controls.setStatus(kComOpen, {});
        if (m_acting == Acting::AtOnce) {
            // The open left every output off: what the relays are told is driven from here.
            m_relays = {false, false, false};
            syncReady(m_clock());
            driveChanged();
            afterMachine();
        }
        return;
    }
    // Also after a stop part-way: never leave ComPort naming a port this attempt didn't open.
    m_controls.setStatus(kComError, reason);
    m_ComPort = 0;
    // A momentary press never outlives the port it was made for: it would fire at whatever
    // open comes next, perhaps hours later. Nor does a command still waiting for a tick.
    syncReady(m_clock());
    for (const Relay relay : kRelays) {
        const size_t i = indexOf(relay);
        if (const auto waiting = std::exchange(m_waiting[i], std::nullopt);
            waiting && waiting->id && m_hooks.answered)
            m_hooks.answered(
                {waiting->id, relay, RelayMachine::Outcome::Lost, m_relays[i].value_or(false)});
        if (m_acting == Acting::AtTick && timing().momentary(relay) &&
            m_controls.switchState(relay) != 0)
            m_controls.setSwitchState(relay, 0);
    }
    afterMachine();
}

int16_t LineControl::attemptOpen(std::string &reason)
{
    auto read = [this](Selector selector) {
        return settingValue(m_controls.selectorText(selector));
    };

    const std::optional<double> port = read(Selector::Port);
    if (!port || !fits<int32_t>(*port))
        return stop(reason, Selector::Port);
    m_ComPort = static_cast<int32_t>(*port) & 7;

    constexpr std::array kLineSettings = {Selector::BaudRate, Selector::Parity, Selector::DataBits,
                                          Selector::StopBits, Selector::Buffer};
    std::array<double, kLineSettings.size()> value{};
    for (size_t i = 0; i < kLineSettings.size(); ++i) {
        const std::optional<double> v = read(kLineSettings[i]);
        if (!v)
            return stop(reason, kLineSettings[i]);
        value[i] = *v;
    }

    if (m_ComPort == 0) {
        reason = "COM0: no port chosen";
        return 0;
    }
    if (!fits<int32_t>(value[0]))
        return stop(reason, kLineSettings[0]);
    for (size_t i = 1; i < kLineSettings.size(); ++i) {
        if (!fits<int16_t>(value[i]))
            return stop(reason, kLineSettings[i]);
    }

    constexpr int16_t kTimeout = 1000;
    const int16_t outcome =
        m_lines.OPENCOM(static_cast<int16_t>(m_ComPort), static_cast<int32_t>(value[0]),
                        static_cast<int16_t>(value[1]), static_cast<int16_t>(value[2]),
                        static_cast<int16_t>(value[3]), kTimeout, static_cast<int16_t>(value[4]));
    if (outcome == 0)
        reason = m_lines.lastOpenError();
    return outcome;
}
