// SPDX-License-Identifier: MIT
#include "restore_decision.h"

#include "duration.h"

namespace {

// "relay A", "relays A and C", "relays A, B and C".
std::string relayList(const std::array<bool, 3> &relays)
{
    // The names are built up one relay at a time, and the word "relay" or "relays" goes in front
    // only at the end, once the total is known.
    std::string names;
    int count = 0;
    // Each bool adds as 0 or 1, so total is the number of relays set; it picks the last separator
    // and the singular or plural word in front.
    const int total = relays[0] + relays[1] + relays[2];
    for (size_t i = 0; i < relays.size(); ++i) {
        if (!relays[i])
            continue;
        ++count;
        if (count > 1)
            names += count == total ? " and " : ", ";
        names += char('A' + i);
    }
    // With no relay set, names stays empty and only "relay " comes back.
    return (total > 1 ? "relays " : "relay ") + names;
}

// "is" or "are", as the list goes.
const char *verbFor(const std::array<bool, 3> &relays, const char *one, const char *more)
{
    return relays[0] + relays[1] + relays[2] > 1 ? more : one;
}

RestoreDecision none(const std::string &why)
{
    // No relay is on, no remainder is set, and neither record is set aside: only the text tells
    // why.
    return {{}, {}, "nothing restored: " + why, false, false};
}

std::string seconds(int64_t ms)
{
    // Integer division drops the remainder, so 1999 ms reads "1 s" and 999 ms reads "0 s".
    return std::to_string(ms / 1000) + " s";
}

} // namespace

RestoreDecision decideRestore(const RestoreAsked &asked, const RelayTiming &timing,
                              const RestoreFacts &facts)
{
    const ClockReading &now = facts.now;
    // Within a boot, the runtime record rules; the durable one is for a start after a reboot.
    std::optional<KeptState> kept;
    std::string why;
    // When a runtime record exists it decides alone, even if a durable one exists. When it fails
    // to parse, only the runtime record is marked to be set aside, and the durable one is not read
    // at all.
    if (facts.runtime) {
        kept = KeptState::fromText(*facts.runtime, why);
        if (!kept) {
            RestoreDecision decision = none("the kept state can't be used: " + why);
            decision.setAsideRuntime = true;
            return decision;
        }
    } else if (facts.durable && asked.acrossBoots) {
        kept = KeptState::fromText(*facts.durable, why);
        if (!kept) {
            RestoreDecision decision = none("the kept state can't be used: " + why);
            decision.setAsideDurable = true;
            return decision;
        }
        // This branch is reached only without a runtime record, so a durable record that carries
        // this boot's id is refused. An empty current id never matches, so this check is skipped
        // when the id can't be read.
        if (!now.bootId.empty() && kept->bootId == now.bootId)
            return none("the service was stopped since the state was kept (a stop ends what "
                        "it kept in this boot)");
    }
    if (!kept)
        return none("no state kept yet");

    int64_t ageMs = 0;
    // An unreadable current boot id never counts as the same boot. Such a record then takes the
    // wall-clock path, which needs --restore-across-boots and a synchronised clock.
    const bool sameBoot = !now.bootId.empty() && kept->bootId == now.bootId;
    if (sameBoot) {
        // Both readings come from CLOCK_BOOTTIME, so a step of the wall clock within the boot does
        // not change this age.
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
    // A negative age comes from a record whose clock reads later than now. It is refused, not
    // counted as fresh.
    if (ageMs < 0)
        return none("the kept state is from the future (" + seconds(-ageMs) + " ahead)");
    const std::string age = seconds(ageMs) + " old";
    // The limit is exclusive: with the default 300 s, a record exactly 300000 ms old is refused.
    // The cast does the multiplication in 64 bits.
    if (ageMs >= int64_t(asked.withinSeconds) * 1000)
        return none("the kept state is " + age + ", older than --restore-within " +
                    std::to_string(asked.withinSeconds) + " s");
    // Never onto another device: what was on there may be something else here.
    if (kept->device != facts.device.device)
        return none("the kept state is of " + kept->device + ", not of " + facts.device.device);
    // Two empty adapters compare equal, so a record and a device that both have no known adapter
    // pass this check.
    if (kept->adapter != facts.device.adapter)
        return none(
            "the kept state is of the adapter " +
            (kept->adapter.empty() ? std::string("(none known)") : kept->adapter) + ", not of " +
            (facts.device.adapter.empty() ? std::string("(none known)") : facts.device.adapter));
    // A run that died soon after its own restore: restoring again would cycle the relay with
    // every crash.
    if (kept->unconfirmedRestoreMs >= 0)
        return none("the last run ended without its close sequence " +
                    seconds(kept->bootMs - kept->unconfirmedRestoreMs) +
                    " after its own restore: a restore counts again once it has lived " +
                    seconds(kRestoreConfirmedAfterMs) + " or a command confirmed it");

    std::array<bool, 3> on{};
    std::array<bool, 3> momentary{};
    std::array<bool, 3> spent{};
    std::array<int64_t, 3> left{};
    int groupOn = 0;
    // groupOn counts every interlocked relay kept on, asked for or not, so a kept state that broke
    // the interlock is refused as a whole.
    for (size_t i = 0; i < 3; ++i) {
        const bool keptOn = kept->relays[i].value_or(false);
        if (timing.interlocked[i] && keptOn)
            ++groupOn;
        if (!asked.relays[i] || !keptOn)
            continue;
        // Never fired by a start, whatever the command line says.
        if (timing.pulseMs[i] > 0) {
            momentary[i] = true;
            continue;
        }
        // What it had left of its longest on-time; after a reboot the time down counts too,
        // as the record's clock can't tell when the power went.
        if (timing.maxOnMs[i] > 0) {
            // A stored remainder of zero or less falls back to the full --max-on. Example:
            // --max-on 2 h and 30 min stored; across a reboot aged 10 min, had is 20 min. Within a
            // boot the stored remainder is taken as it is.
            int64_t had = kept->onTimeLeftMs[i] > 0 ? kept->onTimeLeftMs[i] : timing.maxOnMs[i];
            if (!sameBoot)
                had -= ageMs;
            if (had <= 0) {
                spent[i] = true;
                continue;
            }
            // The min caps a stored remainder above the current limit: 3 h stored against a
            // --max-on of 2 h gives 2 h.
            left[i] = std::min(had, timing.maxOnMs[i]);
        }
        on[i] = true;
    }
    // This check comes before the momentary and off cases, so an interlock breach is what the text
    // reports even when those also hold.
    if (groupOn > 1) {
        return none("the kept state has more than one of the interlocked " +
                    relayList(timing.interlocked) + " on at once (" + age + ")");
    }
    // One momentary relay that was asked for and kept on cancels the whole restore, including
    // latched relays that would otherwise come back.
    if (momentary[0] || momentary[1] || momentary[2])
        return none(relayList(momentary) + verbFor(momentary, " is", " are") +
                    " momentary: never brought back");
    // Spent relays are reported only when nothing comes back. When some relay is on, the spent
    // ones are dropped without a word.
    if (!(on[0] || on[1] || on[2])) {
        if (spent[0] || spent[1] || spent[2])
            return none(relayList(spent) + verbFor(spent, " had", " had") +
                        " used up its longest on-time (--max-on)");
        return none(relayList(asked.relays) + verbFor(asked.relays, " was", " were") +
                    " off in the kept state (" + age + ")");
    }
    std::string said = "restored " + relayList(on) + " on (the kept state " + age;
    for (size_t i = 0; i < 3; ++i) {
        // left stays 0 for relays without --max-on, so only limited relays get a duration in the
        // text.
        if (left[i] > 0)
            said += std::string(", ") + char('A' + i) + " for " + durationText(left[i]) + " more";
    }
    // The remainders go out with the decision, so each restored relay's longest on-time can go on
    // from what it had left.
    return {on, left, said + ")", false, false};
}
