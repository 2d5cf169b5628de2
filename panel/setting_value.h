// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string_view>

// The setting value of a selector's text: its leading number, rounded down. Blanks, tabs and
// line feeds are skipped wherever they stand; a sign, decimal digits with one ".", and an E or D
// exponent may make up the number, or &H / &O and hexadecimal or octal digits. A text with no
// leading number reads as 0. Empty when the number is too large for a double.
std::optional<double> settingValue(std::string_view text);
