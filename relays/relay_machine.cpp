// SPDX-License-Identifier: MIT
#include "relay_machine.h"

#include <algorithm>
#include <utility>

RelayMachine::RelayMachine(RelayTiming timing, Millis grainMs) : m_timing(timing), m_grain(grainMs)
{}

void RelayMachine::setReady(bool ready, Millis now)
{
    advance(now);
    if (ready == m_ready)
        return;
    m_ready = ready;
    if (ready)
        return;
    for (const Relay relay : kRelays) {
        State &s = at(relay);
        // A press never outlives its port: it would fire at whatever open comes next.
        if (m_timing.momentary(relay) && s.want) {
            settleWaiting(relay, Outcome::Lost);
            s.want = false;
            if (s.level)
                switchOff(relay, now);
        } else if (s.want && !s.level) {
            // An ON that could only act at some later open: not at all.
            settleWaiting(relay, Outcome::Lost);
            s.want = false;
        }
    }
}

bool RelayMachine::command(Relay relay, Verb verb, Millis now, CommandId id,
                           std::optional<Millis> expiresAt)
{
    // What fell due before this command happens first.
    advance(now);
    State &s = at(relay);
    const bool momentary = m_timing.momentary(relay);
    if (verb == Verb::Toggle)
        verb = momentary || !s.want ? Verb::On : Verb::Off;

    if (verb == Verb::Off) {
        settleWaiting(relay, Outcome::Overtaken);
        s.want = false;
        if (s.level)
            switchOff(relay, now);
        answer(relay, id, Outcome::Acted);
        return true;
    }
    if (!m_ready)
        return false;
    if (expiresAt && *expiresAt <= now) {
        answer(relay, id, Outcome::Expired);
        return true;
    }
    settleWaiting(relay, Outcome::Overtaken);
    // At most one of the group: the others go off at once, whatever they were waiting for.
    if (m_timing.isInterlocked(relay)) {
        for (const Relay other : kRelays) {
            State &o = at(other);
            if (other == relay || !m_timing.isInterlocked(other) || !(o.want || o.level))
                continue;
            settleWaiting(other, Outcome::Overtaken);
            o.want = false;
            if (o.level)
                switchOff(other, now);
        }
    }
    if (momentary && s.want && s.level) {
        // Pressed again during its pulse: off now, and a whole new pulse after a pause.
        switchOff(relay, now);
    } else if (!momentary && s.level) {
        // Already on: a new ON starts its longest on-time again.
        s.want = true;
        const Millis maxOn = m_timing.maxOnMs[indexOf(relay)];
        s.endsAt = maxOn > 0 ? now + maxOn + m_grain : kNever;
        answer(relay, id, Outcome::Acted);
        return true;
    }
    s.want = true;
    s.waiting = id;
    s.expiresAt = expiresAt;
    advance(now);
    return true;
}

bool RelayMachine::restore(Relay relay, Millis now, Millis onTimeLeftMs)
{
    const Millis maxOn = m_timing.maxOnMs[indexOf(relay)];
    if (!command(relay, Verb::On, now))
        return false;
    State &s = at(relay);
    if (s.level && maxOn > 0 && onTimeLeftMs > 0)
        s.endsAt = now + std::min(onTimeLeftMs, maxOn) + m_grain;
    return true;
}

RelayMachine::Millis RelayMachine::earliestOn(Relay relay) const
{
    Millis earliest = at(relay).pauseUntil;
    if (!m_timing.isInterlocked(relay))
        return earliest;
    for (const Relay other : kRelays) {
        if (other == relay || !m_timing.isInterlocked(other))
            continue;
        const State &o = at(other);
        if (o.level)
            return kNever;
        earliest = std::max(earliest, o.offAt + m_timing.deadTimeMs + m_grain);
    }
    return earliest;
}

void RelayMachine::switchOff(Relay relay, Millis now)
{
    State &s = at(relay);
    s.level = false;
    s.offAt = now;
    s.endsAt = kNever;
    // A press needs a release: whatever ended a pulse, the next starts only after a pause, or
    // what the relay drives would see the two as one long press.
    if (m_timing.momentary(relay))
        s.pauseUntil =
            now + std::min(m_timing.pulseMs[indexOf(relay)], kLongestRepressPauseMs) + m_grain;
}

void RelayMachine::switchOn(Relay relay, Millis now, Millis onFor)
{
    State &s = at(relay);
    s.level = true;
    s.endsAt = onFor > 0 ? now + onFor + m_grain : kNever;
    s.pauseUntil = 0;
}

void RelayMachine::answer(Relay relay, CommandId id, Outcome outcome)
{
    if (id != 0)
        m_answers.push_back({id, relay, outcome, at(relay).level});
}

void RelayMachine::settleWaiting(Relay relay, Outcome outcome)
{
    State &s = at(relay);
    answer(relay, std::exchange(s.waiting, 0), outcome);
    s.expiresAt.reset();
}

bool RelayMachine::stepDue(Millis now)
{
    // Of what is due, the earliest first; at one instant, offs before ons (an off may let a
    // member of the group on), expiries before ons.
    std::optional<Relay> next;
    int nextKind = 0; // 0 off, 1 expiry, 2 on
    Millis nextAt = kNever;
    const auto consider = [&](Relay relay, Millis when, int kind) {
        if (when > now)
            return;
        if (!next || when < nextAt || (when == nextAt && kind < nextKind)) {
            next = relay;
            nextAt = when;
            nextKind = kind;
        }
    };
    for (const Relay relay : kRelays) {
        const State &s = at(relay);
        if (s.level) {
            consider(relay, s.endsAt, 0);
        } else if (s.want && m_ready) {
            if (s.expiresAt)
                consider(relay, *s.expiresAt, 1);
            consider(relay, earliestOn(relay), 2);
        }
    }
    if (!next)
        return false;
    const Relay relay = *next;
    State &s = at(relay);
    switch (nextKind) {
    case 0:
        s.want = false;
        switchOff(relay, now);
        m_ended.push_back({relay, !m_timing.momentary(relay)});
        break;
    case 1:
        s.want = false;
        settleWaiting(relay, Outcome::Expired);
        break;
    default:
        switchOn(relay, now,
                 m_timing.momentary(relay) ? m_timing.pulseMs[indexOf(relay)]
                                           : m_timing.maxOnMs[indexOf(relay)]);
        settleWaiting(relay, Outcome::Acted);
        break;
    }
    return true;
}

void RelayMachine::advance(Millis now)
{
    while (stepDue(now)) {
    }
}

std::array<bool, 3> RelayMachine::levels() const
{
    return {m_states[0].level, m_states[1].level, m_states[2].level};
}

std::array<bool, 3> RelayMachine::wanted() const
{
    return {m_states[0].want, m_states[1].want, m_states[2].want};
}

std::optional<RelayMachine::Millis> RelayMachine::nextDeadline() const
{
    Millis next = kNever;
    for (const Relay relay : kRelays) {
        const State &s = at(relay);
        if (s.level) {
            next = std::min(next, s.endsAt);
        } else if (s.want && m_ready) {
            next = std::min(next, earliestOn(relay));
            if (s.expiresAt)
                next = std::min(next, *s.expiresAt);
        }
    }
    if (next == kNever)
        return std::nullopt;
    return next;
}

RelayMachine::Millis RelayMachine::onTimeLeft(Relay relay, Millis now) const
{
    const State &s = at(relay);
    if (!s.level || s.endsAt == kNever || m_timing.momentary(relay))
        return 0;
    return std::max<Millis>(1, s.endsAt - now);
}

std::vector<RelayMachine::Answer> RelayMachine::takeAnswers()
{
    return std::exchange(m_answers, {});
}

std::vector<RelayMachine::Ended> RelayMachine::takeEnded()
{
    return std::exchange(m_ended, {});
}
