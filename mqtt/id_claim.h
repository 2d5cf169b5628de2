// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Who publishes as one MQTT id, decided by every panel given that id, whatever the order of
// connects, retained and live messages, broker restarts and crashes. No Qt and no sockets: the
// bridge feeds it what happens and carries out what it asks.
//
// The rule: the holder answers every foreign check with a live owner message. A panel that
// wants the id publishes a check and takes the id only if no live answer came within
// kAnswerMs; what the broker kept (a retained owner or "online", perhaps of a holder long dead)
// never decides. Two panels checking at once settle by token: the lower keeps on, the other
// yields; two that both took the id settle the same way as soon as either sees the other's
// owner, live or retained. A yielding panel checks again every kRecheckMs, at once when the id
// is said to be offline, so a holder that died without a word is replaced within seconds.
// Only a holder carries the last will ("offline"): taking the id means connecting again with
// it, and checking once more on that connection before speaking.
class IdClaim {
public:
    using Millis = int64_t;
    static constexpr Millis kAnswerMs = 2000;
    static constexpr Millis kRecheckMs = 5000;

    enum class Role { Offline, Checking, Claiming, Active, Yielding };
    enum class Topic { Availability, Owner, Check };

    struct Action {
        enum Kind {
            PublishCheck,       // this panel's token on the check topic, not retained
            PublishOwner,       // this panel's token on the owner topic, retained
            PublishOnline,      // "online" on the availability topic, retained
            ConnectWithWill,    // disconnect and connect again at once, with the last will
            ConnectWithoutWill, // disconnect (cleanly: no will) and connect again without it
            BecomeActive,       // take the commands, publish state and discovery
            Yield,              // stay silent: another panel (other) holds the id
        } kind;
        std::string other{}; // the other panel's token, for Yield

        bool operator==(const Action &) const = default;
    };
    using Actions = std::vector<Action>;

    explicit IdClaim(std::string token) : m_token(std::move(token)) {}

    // A connection is up and its subscriptions to the three topics are made.
    Actions connected(Millis now, bool withWill);
    void disconnected();
    Actions received(Millis now, Topic topic, const std::string &payload, bool retained);
    // Time has passed: a deadline may be due (call it by nextDue(), or more often).
    Actions timePassed(Millis now);
    // The process was stopped (or hung) for a while, its connection kept: whatever came
    // meanwhile is stale, and another panel may have taken the id. A holder stops acting and
    // checks again, as one that claims the id on a connection with its last will does.
    Actions resumed(Millis now);

    Role role() const { return m_role; }
    bool holds() const { return m_role == Role::Active; }
    // A clean end says "offline" itself where its last will would have: while its connection
    // carries one (the holder, and one checking its hold again after a gap). Should another
    // have taken the id meanwhile, that holder hears a live "offline" and says it is there.
    bool saysOfflineAtEnd() const { return m_role != Role::Offline && m_withWill; }
    // When timePassed() has something to do next; -1 when nothing is pending.
    Millis nextDue() const { return m_due; }
    const std::string &token() const { return m_token; }

private:
    Actions check(Millis now);
    Actions yieldTo(Millis now, const std::string &other);

    std::string m_token;
    Role m_role = Role::Offline;
    bool m_withWill = false;
    Millis m_due = -1; // the answer's deadline while checking, the next check while yielding
};
