// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>

// The three relays: a switch and a state text each in the window, on DTR, RTS and TXD.
enum class Relay { A, B, C };

inline constexpr std::array<Relay, 3> kRelays = {Relay::A, Relay::B, Relay::C};

inline constexpr size_t indexOf(Relay relay)
{
    return size_t(relay);
}

// "A", "B" or "C".
inline constexpr char letterOf(Relay relay)
{
    return char('A' + int(relay));
}
