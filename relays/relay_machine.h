// SPDX-License-Identifier: MIT
#pragma once

#include "relay.h"
#include "relay_timing.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// Every rule of what the three relays do, in one place, with no clock of its own: commands
// from any hand, the time passing and the port's state go in, each with its time; what each
// line should be, and when something is next due, come out. Momentary relays (a pulse, a
// re-press), a longest on-time, the interlocked group with its dead time, refusals while the
// port can't be driven: all of it is decided here, for both programs. The window's panel feeds
// it at its once-a-second tick; the service as commands arrive and at each deadline.
//
// Times are milliseconds on one monotonic clock that counts a suspend too (CLOCK_BOOTTIME), so
// that a suspend never stretches a longest on-time.
class RelayMachine {
public:
    using Millis = int64_t;
    using CommandId = uint64_t; // 0: no one waits for an answer
    static constexpr Millis kNever = INT64_MAX;
    // A momentary relay stays off after a pulse for this long at most (or for its pulse, if
    // shorter) before the next press can start: pressed again while its pulse runs, it goes off
    // at once and a whole new pulse follows the pause, a new press for what it drives.
    static constexpr Millis kLongestRepressPauseMs = 1000;

    enum class Verb { On, Off, Toggle };
    // How a command that was taken ended: it acted (its line written, or found as it asked),
    // a later one overtook it before it could act, its time ran out while it waited, or the
    // port went away before it could act.
    enum class Outcome { Acted, Overtaken, Expired, Lost };
    struct Answer {
        CommandId id;
        Relay relay;
        Outcome outcome;
        bool on; // the relay's level when it was answered

        bool operator==(const Answer &) const = default;
    };
    // A relay that went off by itself: its pulse was over, or its longest on-time.
    struct Ended {
        Relay relay;
        bool maxOn; // false: the pulse of a momentary relay

        bool operator==(const Ended &) const = default;
    };

    // grainMs: how much the clock given may lag the true time (read to the millisecond below:
    // 1); every duration is counted that much longer, so that none is ever shorter than asked.
    explicit RelayMachine(RelayTiming timing = {}, Millis grainMs = 0);

    const RelayTiming &timing() const { return m_timing; }

    // Whether the lines can be driven now (a port open, its device there). While they can't,
    // no ON is taken; a momentary press and every ON still waiting are dropped as it goes.
    void setReady(bool ready, Millis now);
    bool ready() const { return m_ready; }

    // A command, at now: false when it is refused (an ON while the lines can't be driven).
    // An OFF is always taken. Toggle turns a latched relay the other way; for a momentary one
    // it is a press. expiresAt: when an ON still waiting to act may no longer act.
    bool command(Relay relay, Verb verb, Millis now, CommandId id = 0,
                 std::optional<Millis> expiresAt = std::nullopt);
    // A relay brought back on after a restart, with what it had left of its longest on-time
    // (0: the whole of it). False while the lines can't be driven.
    bool restore(Relay relay, Millis now, Millis onTimeLeftMs);
    // Time has passed: what was due by now happens, in the order it fell due.
    void advance(Millis now);

    // The level each line should have now, by Relay.
    std::array<bool, 3> levels() const;
    // What each relay is told: on (or waiting to come on), or off; a momentary relay is told
    // on from its press until its pulse is over.
    std::array<bool, 3> wanted() const;
    // When advance() has something to do next; none while nothing is pending.
    std::optional<Millis> nextDeadline() const;
    // How much of its longest on-time an on relay has left at now; 0 when it has none.
    Millis onTimeLeft(Relay relay, Millis now) const;

    // What happened since last asked, in order.
    std::vector<Answer> takeAnswers();
    std::vector<Ended> takeEnded();

private:
    struct State {
        bool want = false;
        bool level = false;
        Millis offAt = -kNever / 2;      // when its line last went off
        Millis endsAt = kNever;          // while on: when it goes off by itself
        Millis pauseUntil = 0;           // a momentary relay stays off until then after a pulse
        CommandId waiting = 0;           // the command whose act is awaited
        std::optional<Millis> expiresAt; // that command's
    };

    State &at(Relay relay) { return m_states[indexOf(relay)]; }
    const State &at(Relay relay) const { return m_states[indexOf(relay)]; }
    // When a relay told on may come on: its pause over, every other member of its group off
    // for the dead time.
    Millis earliestOn(Relay relay) const;
    void switchOff(Relay relay, Millis now);
    void switchOn(Relay relay, Millis now, Millis onFor);
    void answer(Relay relay, CommandId id, Outcome outcome);
    // The command awaited for this relay ends this way, if there is one.
    void settleWaiting(Relay relay, Outcome outcome);
    // Does the earliest thing due by now; false when nothing is.
    bool stepDue(Millis now);

    RelayTiming m_timing;
    Millis m_grain = 0;
    bool m_ready = false;
    std::array<State, 3> m_states{};
    std::vector<Answer> m_answers;
    std::vector<Ended> m_ended;
};
