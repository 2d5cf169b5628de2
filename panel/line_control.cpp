// SPDX-License-Identifier: MIT
#include "line_control.h"

#include <ctime>
#include <utility>

LineControl::LineControl(RS232 &lines, Controls &controls, Acting acting, Clock clock)
    : m_lines(lines), m_controls(controls), m_acting(acting), m_clock(std::move(clock))
{}

LineControl::Millis LineControl::bootClockMs()
{
    // The boot clock goes on through a suspend: a longest on-time is never stretched by one.
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return Millis(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

void LineControl::setTiming(const RelayTiming &timing)
{
    // The window's ticks are whole on their grid; the service's clock is read to the
    // millisecond below, which its durations make up for.
    m_machine = RelayMachine(timing, m_acting == Acting::AtOnce ? 1 : 0);
}

bool LineControl::linesReady() const
{
    return !m_closing && m_ComPort > 0 && !m_lines.deviceGone(static_cast<int16_t>(m_ComPort));
}

std::string LineControl::notReadyReason() const
{
    if (m_closing)
        return "the program is ending";
    if (m_ComPort <= 0)
        return "no port is open";
    return "the port's device is unplugged";
}

void LineControl::syncReady(Millis now)
{
    // The window drives whatever its switches say once a port is open (an unplugged device
    // takes the writes as nothing); the service's commands act only on a device that is there.
    const bool ready = m_acting == Acting::AtOnce ? linesReady() : !m_closing && m_ComPort > 0;
    m_machine.setReady(ready, now);
}

bool LineControl::command(Relay relay, RelayMachine::Verb verb, RelayMachine::CommandId id,
                          std::optional<Millis> expiresAt, std::string *refusal)
{
    using Verb = RelayMachine::Verb;
    const auto refuse = [&](const std::string &why) {
        if (refusal)
            *refusal = why;
        return false;
    };
    if (m_closing)
        return refuse(notReadyReason());
    const size_t i = indexOf(relay);
    if (m_acting == Acting::AtTick) {
        const bool switchOn = m_controls.switchState(relay) != 0;
        if (verb == Verb::Toggle)
            verb = timing().momentary(relay) || !switchOn ? Verb::On : Verb::Off;
        if (verb == Verb::On && !linesReady())
            return refuse(notReadyReason());
        // The latest command for a relay is the one the tick acts on.
        if (const auto before = std::exchange(m_waiting[i], Waiting{verb, id, expiresAt});
            before && before->id && m_hooks.answered)
            m_hooks.answered(
                {before->id, relay, RelayMachine::Outcome::Overtaken, m_relays[i].value_or(false)});
        if (switchOn != (verb == Verb::On))
            m_controls.setSwitchState(relay, verb == Verb::On ? 1 : 0);
        return true;
    }
    const Millis now = m_clock();
    syncReady(now);
    if (verb != Verb::Off && !linesReady())
        return refuse(notReadyReason());
    const bool wasOn = m_machine.wanted()[i];
    if (!m_machine.command(relay, verb, now, id, expiresAt))
        return refuse(notReadyReason());
    driveChanged();
    // Said for every command taken, also one that changed nothing (an ON for a relay on).
    const bool on = m_machine.wanted()[i];
    if (m_hooks.told && on == wasOn)
        m_hooks.told(relay, on, true);
    m_byCommand = relay;
    afterMachine();
    return true;
}

bool LineControl::restore(Relay relay, Millis onTimeLeftMs)
{
    if (m_closing || m_acting != Acting::AtOnce)
        return false;
    const Millis now = m_clock();
    syncReady(now);
    if (!m_machine.restore(relay, now, onTimeLeftMs))
        return false;
    driveChanged();
    afterMachine();
    return true;
}

void LineControl::advance()
{
    if (m_closing || m_acting != Acting::AtOnce)
        return;
    const Millis now = m_clock();
    syncReady(now);
    m_machine.advance(now);
    driveChanged();
    afterMachine();
}

std::optional<LineControl::Millis> LineControl::nextDeadline() const
{
    if (m_closing || m_acting != Acting::AtOnce)
        return std::nullopt;
    return m_machine.nextDeadline();
}

void LineControl::driveChanged()
{
    if (m_closing || m_ComPort <= 0)
        return;
    const auto port = static_cast<int16_t>(m_ComPort);
    using Output = void (RS232::*)(int16_t, int16_t);
    static constexpr Output kOutputs[] = {&RS232::DTR, &RS232::RTS, &RS232::TXD};
    const std::array<bool, 3> levels = m_machine.levels();
    // Offs first: two of an interlocked group are never on at once, not even between writes.
    for (const bool pass : {false, true}) {
        for (const Relay relay : kRelays) {
            const size_t i = indexOf(relay);
            if (levels[i] != pass || m_relays[i] == pass)
                continue;
            (m_lines.*kOutputs[i])(port, pass ? 1 : 0);
            m_relays[i] = pass;
            m_controls.setStateText(relay, pass ? kRelayOn : kRelayOff);
        }
    }
}

void LineControl::afterMachine(bool atTick)
{
    const std::optional<Relay> byCommand = std::exchange(m_byCommand, std::nullopt);
    for (const RelayMachine::Answer &answer : m_machine.takeAnswers()) {
        if (m_hooks.answered)
            m_hooks.answered(answer);
    }
    for (const RelayMachine::Ended &ended : m_machine.takeEnded()) {
        if (m_hooks.ended)
            m_hooks.ended(ended.relay, ended.maxOn);
    }
    const std::array<bool, 3> told = m_machine.wanted();
    for (const Relay relay : kRelays) {
        const size_t i = indexOf(relay);
        if (told[i] != m_told[i]) {
            m_told[i] = told[i];
            if (m_hooks.told)
                m_hooks.told(relay, told[i], byCommand == relay);
        }
        const bool switchOn = m_controls.switchState(relay) != 0;
        // The service's switches show what each relay is told; the window's are the user's,
        // unchecked at a tick only where the relays' rules ended what they asked for.
        if (m_acting == Acting::AtOnce ? switchOn != told[i] : atTick && switchOn && !told[i])
            m_controls.setSwitchState(relay, told[i] ? 1 : 0);
    }
    if (m_hooks.changed)
        m_hooks.changed();
}
