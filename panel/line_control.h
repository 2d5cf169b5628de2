// SPDX-License-Identifier: MIT
#pragma once

#include "controls.h"
#include "relay_machine.h"
#include "rs232.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The panel's logic behind its window: opens the port the selectors name, drives and reads
// it once a second, and switches it off at the end. All line access goes through RS232; what
// each relay should be is the relay machine's to decide.
//
// It acts in one of two ways. The window's: the switches are the commands, and whatever they
// ask acts at the next tick (a remote command checks or unchecks a switch as a click would),
// so durations round up to whole ticks. The service's: a command acts at once, its line
// written before it returns, and each deadline (a pulse's end, a dead time, a longest
// on-time) acts when advance() is called for it; the tick still writes every line once a
// second. Either way this is the only code that drives the lines.
class LineControl {
public:
    using Millis = RelayMachine::Millis;
    using Clock = std::function<Millis()>;
    enum class Acting { AtTick, AtOnce };

    static constexpr const char *kComOpen = "COM OPEN";
    static constexpr const char *kComError = "COM CHYBA";
    static constexpr const char *kRelayOn = "ZAPNUTO";
    static constexpr const char *kRelayOff = "VYPNUTO";
    static constexpr Millis kTickMs = 1000;

    // What the logic tells whoever listens (all optional), as it happens.
    struct Hooks {
        // A command given with an id has ended one way or another.
        std::function<void(const RelayMachine::Answer &)> answered;
        // A relay went off by itself: its pulse was over, or its longest on-time.
        std::function<void(Relay, bool maxOn)> ended;
        // What a relay is told: by a command that was taken (byCommand, whether or not it
        // changed anything), or a change by itself (its pulse or longest on-time over, the
        // interlock turning it off for another).
        std::function<void(Relay, bool on, bool byCommand)> told;
        // Something was decided: the next deadline may have moved.
        std::function<void()> changed;
    };

    // clock: milliseconds on CLOCK_BOOTTIME (a test gives its own).
    LineControl(RS232 &lines, Controls &controls, Acting acting = Acting::AtTick,
                Clock clock = bootClockMs);

    // Momentary relays, longest on-times, the interlock; none by default. Before any open.
    void setTiming(const RelayTiming &timing);
    const RelayTiming &timing() const { return m_machine.timing(); }
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }

    // "Otevřít COM": open the port with the selectors' settings.
    void openPort();
    // Once a second: drive the outputs and show the inputs.
    void pollTick();
    // Switch the outputs off and close the port, on whichever road the program ends.
    // Only the first call acts; after it, the panel no longer opens, polls or drives.
    void closeDown();

    // A command for a relay, from a remote door or a rule. Refused (false, with why) while
    // the lines can't be driven, unless it is an OFF. At the tick, it checks or unchecks the
    // switch now and acts with the tick, unless a later one for that relay overtakes it.
    bool command(Relay relay, RelayMachine::Verb verb, RelayMachine::CommandId id = 0,
                 std::optional<Millis> expiresAt = std::nullopt, std::string *refusal = nullptr);
    // A relay brought back on after a restart (the service), at once.
    bool restore(Relay relay, Millis onTimeLeftMs);
    // What fell due by now acts (the service calls it at nextDeadline()).
    void advance();
    // When advance() has something to do next (the service's timer), on the same clock.
    std::optional<Millis> nextDeadline() const;
    Millis now() const { return m_clock(); }

    // The port the panel addresses: 1 to 7, or 0 for none.
    int ComPort() const { return m_ComPort; }
    // Whether every device the library still holds was safe at the last tick, should the
    // program be killed (guarded, or needing no guard).
    bool outputsGuarded() const { return m_guarded; }
    // Which USB adapter the port in use was at the last tick; empty when none is known.
    const std::string &adapterName() const { return m_adapter; }
    // The level a relay's output was last driven to; none before the first drive.
    std::optional<bool> relayState(Relay relay) const { return m_relays[indexOf(relay)]; }
    // What each relay is told now (on, or waiting to come on).
    std::array<bool, 3> told() const { return m_machine.wanted(); }
    // What an on relay has left of its longest on-time now; 0 for none.
    Millis onTimeLeft(Relay relay) const { return m_machine.onTimeLeft(relay, now()); }
    // Whether a command can act: a port is open and its device is there, asked of the library
    // now, not as the last tick found it.
    bool linesReady() const;
    // Why a command can't act now ("no port is open", "the port's device is unplugged").
    std::string notReadyReason() const;

    static Millis bootClockMs();

private:
    int16_t attemptOpen(std::string &reason);
    // The machine told whether the lines can be driven, as they are now.
    void syncReady(Millis now);
    // The window's tick: the switches' changes (and remote commands waiting) become commands.
    void takeSwitches(Millis tickTime);
    // The service's way: lines whose level changed are written now, offs first.
    void driveChanged();
    // What the machine decided since: switches, answers, ends, and the listeners.
    void afterMachine(bool atTick = false);
    Millis tickTime();

    RS232 &m_lines;
    Controls &m_controls;
    Acting m_acting;
    Clock m_clock;
    RelayMachine m_machine;
    Hooks m_hooks;
    int32_t m_ComPort = 0;
    bool m_closing = false;
    std::string m_shownNotice; // what the status's reason says of the open port's device
    bool m_guarded = true;
    std::string m_adapter;
    std::array<std::optional<bool>, 3> m_relays;
    std::array<bool, 3> m_told{};         // what the machine told each relay, as last seen
    std::array<bool, 3> m_switchesSeen{}; // the switches as the last tick found them (window)
    // The window's remote commands waiting for the tick, by relay: the latest only.
    struct Waiting {
        RelayMachine::Verb verb;
        RelayMachine::CommandId id;
        std::optional<Millis> expiresAt;
    };
    std::array<std::optional<Waiting>, 3> m_waiting;
    std::optional<Millis> m_lastTick; // the window's tick time, on a grid of whole ticks
    std::optional<Relay> m_byCommand; // the relay a command just told, for the told hook
};
