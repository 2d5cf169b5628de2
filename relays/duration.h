// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Durations as the command line spells them, in whole milliseconds: a number of seconds ("2",
// "0.3") or a number with a unit ("300ms", "2s", "5min", "2h", "1d"), with no blanks. Finer than
// a millisecond is refused, never rounded.
std::optional<int64_t> parseDuration(std::string_view text);

// A duration for people, in the largest unit it is a whole or simple decimal number of:
// "300 ms", "2 s", "1.5 s", "5 min", "2 h".
std::string durationText(int64_t ms);
