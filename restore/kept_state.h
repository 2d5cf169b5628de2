// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// What the service keeps of its relays: for each relay named by --restore, what it was last
// told (on or off), and when that was still so; the device it was told on; a restore not yet
// confirmed. Its text carries a format version, the boot it was written in, the time on both
// the boot clock and the wall clock, and a checksum over all of it.
struct KeptState {
    static constexpr int kVersion = 2;

    int version = kVersion;
    std::string bootId;  // the kernel's id of the boot it was written in
    int64_t bootMs = 0;  // CLOCK_BOOTTIME when last written: while it runs, at every tick
    int64_t wallMs = 0;  // CLOCK_REALTIME, the same moment
    std::string device;  // the port's device as its mapping names it
    std::string adapter; // the USB adapter's identity, empty when none is known
    // By relay A, B, C: what a kept relay was last told; none for a relay not kept.
    std::array<std::optional<bool>, 3> relays;
    // By relay: how much of its longest on-time (--max-on) an on relay had left; 0 for none.
    std::array<int64_t, 3> onTimeLeftMs{};
    // The boot clock when a start brought relays back, until that restore is confirmed (it has
    // lived a minute, a command has spoken for the relay, or the run ended cleanly); -1: none.
    int64_t unconfirmedRestoreMs = -1;

    std::string text() const;
    // The record a text holds; none, with why, when it fails a check (its checksum, its form,
    // its version).
    static std::optional<KeptState> fromText(const std::string &text, std::string &why);
};
