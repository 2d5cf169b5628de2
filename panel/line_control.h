// SPDX-License-Identifier: MIT
#pragma once

#include "controls.h"
#include "relay_rules.h"
#include "rs232.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The panel's logic behind its window: opens the port the selectors name, drives and reads
// it once a second, and switches it off at the end. All line access goes through RS232.
class LineControl {
public:
    static constexpr const char *kComOpen = "COM OPEN";
    static constexpr const char *kComError = "COM CHYBA";
    static constexpr const char *kRelayOn = "ZAPNUTO";
    static constexpr const char *kRelayOff = "VYPNUTO";

    LineControl(RS232 &lines, Controls &controls);

    // "Otevřít COM": open the port with the selectors' settings.
    void openPort();
    // Once a second: drive the outputs from the switches and show the inputs.
    void pollTick();
    // Momentary and interlocked relays; none by default.
    void setRules(const RelayRules &rules) { m_rules = rules; }
    const RelayRules &rules() const { return m_rules; }
    // Switch the outputs off and close the port, on whichever road the program ends.
    // Only the first call acts; after it, the panel no longer opens or polls.
    void closeDown();

    // The port the panel addresses: 1 to 7, or 0 for none.
    int ComPort() const { return m_ComPort; }
    // Whether every device the library still holds was safe at the last tick, should the
    // program be killed (guarded, or needing no guard).
    bool outputsGuarded() const { return m_guarded; }
    // Which USB adapter the port in use was at the last tick; empty when none is known.
    const std::string &adapterName() const { return m_adapter; }
    // The level a relay's output was last driven to by a tick; none before the first.
    std::optional<bool> relayState(Relay relay) const { return m_relays[size_t(relay)]; }
    // Whether the next tick drives a device: a port is open and its device is there. A
    // command that can only act later is refused while it isn't.
    bool linesReady() const { return !m_closing && m_ComPort > 0 && !m_deviceGone; }
    // A momentary relay pressed again while its pulse runs: off at the next tick, then a
    // whole new pulse. Nothing for a latching relay.
    void pressAgain(Relay relay);

private:
    int16_t attemptOpen(std::string &reason);
    // The level each relay is driven to at this tick, the rules applied to the switches.
    std::array<bool, 3> levelsUnderRules();

    RS232 &m_lines;
    Controls &m_controls;
    int32_t m_ComPort = 0;
    bool m_closing = false;
    std::string m_shownNotice; // what the status's reason says of the open port's device
    bool m_guarded = true;
    std::string m_adapter;
    std::array<std::optional<bool>, 3> m_relays;
    RelayRules m_rules;
    std::array<int, 3> m_ticksOn{};       // a momentary relay's ticks on so far
    std::array<bool, 3> m_switchesSeen{}; // the switches as the last tick found them
    std::array<bool, 3> m_pressedAgain{}; // a momentary relay to be off for a tick, then anew
    bool m_deviceGone = false;            // the open port's device, at the last tick
};
