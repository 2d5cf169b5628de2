// SPDX-License-Identifier: MIT
#include "id_claim.h"

IdClaim::Actions IdClaim::connected(Millis now, bool withWill)
{
    m_withWill = withWill;
    m_role = withWill ? Role::Claiming : Role::Checking;
    return check(now);
}

void IdClaim::disconnected()
{
    m_role = Role::Offline;
    m_due = -1;
}

IdClaim::Actions IdClaim::check(Millis now)
{
    m_due = now + kAnswerMs;
    return {{Action::PublishCheck}};
}

IdClaim::Actions IdClaim::yieldTo(Millis now, const std::string &other)
{
    m_role = Role::Yielding;
    m_due = now + kRecheckMs;
    Actions actions{{Action::Yield, other}};
    // A last will would speak for the other panel: gone with a clean disconnect.
    if (m_withWill)
        actions.push_back({Action::ConnectWithoutWill});
    return actions;
}

IdClaim::Actions IdClaim::received(Millis now, Topic topic, const std::string &payload,
                                   bool retained)
{
    if (m_role == Role::Offline || payload == m_token)
        return {};
    switch (topic) {
    case Topic::Check:
        if (retained)
            return {};
        // The holder answers every other panel's check, live: it is alive.
        if (m_role == Role::Active)
            return {{Action::PublishOwner}};
        // Two checking at once: the lower token goes on, the other waits for its answer.
        if ((m_role == Role::Checking || m_role == Role::Claiming) && payload < m_token)
            return yieldTo(now, payload);
        return {};
    case Topic::Owner:
        if (payload.empty())
            return {};
        if (m_role == Role::Active) {
            // Two that both took the id: the lower token keeps it, whichever way the other's
            // owner came. The keeper says so again, so the other hears it live.
            if (payload < m_token)
                return yieldTo(now, payload);
            return {{Action::PublishOwner}};
        }
        // Only a live answer counts: a retained owner may be a holder long dead.
        if (retained)
            return {};
        if (m_role == Role::Checking || m_role == Role::Claiming)
            return yieldTo(now, payload);
        if (m_role == Role::Yielding)
            m_due = now + kRecheckMs; // still there
        return {};
    case Topic::Availability:
        if (payload != "offline" || retained)
            return {};
        // A stray last will (a silent panel that vanished, a holder's old session) while this
        // one holds the id: it is there.
        if (m_role == Role::Active)
            return {{Action::PublishOnline}};
        // The holder may have gone: asked again at once.
        if (m_role == Role::Yielding) {
            m_role = Role::Checking;
            return check(now);
        }
        return {};
    }
    return {};
}

IdClaim::Actions IdClaim::resumed(Millis now)
{
    if (m_role != Role::Active)
        return {};
    m_role = Role::Claiming;
    return check(now);
}

IdClaim::Actions IdClaim::timePassed(Millis now)
{
    if (m_due < 0 || now < m_due)
        return {};
    switch (m_role) {
    case Role::Checking:
    case Role::Claiming:
        // No live answer: the id is free, whatever the broker kept. It is taken on a
        // connection with the last will, once the check has gone unanswered there too.
        m_due = -1;
        if (!m_withWill)
            return {{Action::ConnectWithWill}};
        m_role = Role::Active;
        return {{Action::PublishOwner}, {Action::PublishOnline}, {Action::BecomeActive}};
    case Role::Yielding:
        m_role = Role::Checking;
        return check(now);
    case Role::Offline:
    case Role::Active:
        break;
    }
    m_due = -1;
    return {};
}
