// SPDX-License-Identifier: MIT
#include "restore_decision.h"

namespace {

// "relay A", "relays A and C", "relays A, B and C".
std::string relayList(const std::array<bool, 3> &relays)
{
    std::string names;
    int count = 0;
    int total = relays[0] + relays[1] + relays[2];
    for (size_t i = 0; i < relays.size(); ++i) {
        if (!relays[i])
            continue;
        ++count;
        if (count > 1)
            names += count == total ? " and " : ", ";
        names += char('A' + i);
    }
    return (total > 1 ? "relays " : "relay ") + names;
}

// "is" or "are", as the list goes.
const char *verbFor(const std::array<bool, 3> &relays, const char *one, const char *more)
{
    return relays[0] + relays[1] + relays[2] > 1 ? more : one;
}

RestoreDecision none(const std::string &why)
{
    return {{}, "nothing restored: " + why, false};
}

} // namespace

RestoreDecision decideRestore(const RestoreAsked &asked, const RelayRules &rules,
                              const std::optional<std::string> &text, const ClockReading &now)
{
    if (!text)
        return none("no state kept yet");
    std::string why;
    const std::optional<KeptState> kept = KeptState::fromText(*text, why);
    if (!kept) {
        RestoreDecision decision = none("the kept state can't be used: " + why);
        decision.setAside = true;
        return decision;
    }

    int64_t ageMs = 0;
    if (!now.bootId.empty() && kept->bootId == now.bootId) {
        ageMs = now.bootMs - kept->bootMs;
    } else {
        if (!asked.acrossBoots)
            return none("the kept state is from before a reboot (--restore-across-boots "
                        "not given)");
        if (!now.wallSynchronised)
            return none("the kept state is from before a reboot and the wall clock is not "
                        "synchronised, so its age is unknown");
        ageMs = now.wallMs - kept->wallMs;
    }
    if (ageMs < 0)
        return none("the kept state is from the future (" + std::to_string(-ageMs / 1000) +
                    " s ahead)");
    const std::string age = std::to_string(ageMs / 1000) + " s old";
    if (ageMs >= int64_t(asked.withinSeconds) * 1000)
        return none("the kept state is " + age + ", older than --restore-within " +
                    std::to_string(asked.withinSeconds) + " s");

    std::array<bool, 3> on{};
    std::array<bool, 3> momentary{};
    int groupOn = 0;
    for (size_t i = 0; i < 3; ++i) {
        if (rules.interlocked[i] && kept->relays[i])
            ++groupOn;
        if (!asked.relays[i] || !kept->relays[i])
            continue;
        // Never fired by a start, whatever the command line says.
        if (rules.pulseSeconds[i] > 0)
            momentary[i] = true;
        else
            on[i] = true;
    }
    if (groupOn > 1) {
        return none("the kept state has more than one of the interlocked " +
                    relayList(rules.interlocked) + " on at once (" + age + ")");
    }
    if (momentary[0] || momentary[1] || momentary[2])
        return none(relayList(momentary) + verbFor(momentary, " is", " are") +
                    " momentary: never brought back");
    if (!(on[0] || on[1] || on[2]))
        return none(relayList(asked.relays) + verbFor(asked.relays, " was", " were") +
                    " off in the kept state (" + age + ")");
    return {on, "restored " + relayList(on) + " on (the kept state " + age + ")", false};
}
