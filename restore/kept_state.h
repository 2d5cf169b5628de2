// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// The relays as a tick last drove them, with when: the one record the service keeps. Its text
// carries a format version, the boot it was written in, the time on both the boot clock and
// the wall clock, and a checksum over all of it.
struct KeptState {
    static constexpr int kVersion = 1;

    int version = kVersion;
    std::string bootId;           // the kernel's id of the boot it was written in
    int64_t bootMs = 0;           // CLOCK_BOOTTIME: since that boot, suspend included
    int64_t wallMs = 0;           // CLOCK_REALTIME: since the epoch
    std::array<bool, 3> relays{}; // A, B, C

    std::string text() const;
    // The record a text holds; none, with why, when it fails a check (its checksum, its form,
    // its version).
    static std::optional<KeptState> fromText(const std::string &text, std::string &why);
};
