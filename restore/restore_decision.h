// SPDX-License-Identifier: MIT
#pragma once

#include "kept_state.h"
#include "relay_timing.h"
#include "system_clocks.h"

#include <array>
#include <optional>
#include <string>

// What --restore asks for.
struct RestoreAsked {
    static constexpr int kDefaultWithinSeconds = 300;
    static constexpr int kLongestWithinSeconds = 86400;

    std::array<bool, 3> relays{}; // A, B, C: whose state is brought back
    int withinSeconds = kDefaultWithinSeconds;
    bool acrossBoots = false;

    bool any() const { return relays[0] || relays[1] || relays[2]; }
};

// The port's device, as the kept state names it: a start on another brings nothing back.
struct DeviceIdentity {
    std::string device;  // as the port's mapping names it
    std::string adapter; // the USB adapter's identity; empty when none is known

    bool operator==(const DeviceIdentity &) const = default;
};

// What the decision is given: the kept records as read (none where there is none), and what
// happened since this start began.
struct RestoreFacts {
    std::optional<std::string> runtime; // kept in this boot (the unit's runtime directory)
    std::optional<std::string> durable; // kept on the disk, for a start after a reboot
    ClockReading now;
    DeviceIdentity device;
};

// Which relays come back on, with what they had left of their longest on-time, and what to
// say of it.
struct RestoreDecision {
    std::array<bool, 3> on{};
    std::array<int64_t, 3> onTimeLeftMs{};
    std::string said; // what was brought back and how old it was, or why nothing was
    // A record that failed its checks: kept aside, never used.
    bool setAsideRuntime = false;
    bool setAsideDurable = false;
};

// How long a restore must live (or be confirmed by a command) before another start may restore
// again: a run that dies sooner after its own restore is a crash loop, and short-cycling what a
// relay drives (a compressor, a pump) harms it.
inline constexpr int64_t kRestoreConfirmedAfterMs = 60'000;

// The rule: only relays asked for and kept on (a command since the start is kept as it comes),
// never a momentary one, at most one of an interlocked group; only from a record of this very
// device, that passes its checks, younger than the limit (within a boot the time since it was
// last written, which a running service does at every tick: the downtime; across a reboot,
// only when asked, on a synchronised wall clock), and never again after a run that ended
// without its close sequence before its own restore was confirmed. Within a boot the runtime
// record rules; the durable one serves only across a reboot.
RestoreDecision decideRestore(const RestoreAsked &asked, const RelayTiming &timing,
                              const RestoreFacts &facts);
