// SPDX-License-Identifier: MIT
#include "duration.h"

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<std::string_view, int64_t>, 5> kUnits = {
    {{"ms", 1}, {"s", 1000}, {"min", 60'000}, {"h", 3'600'000}, {"d", 86'400'000}}};
// No duration of ours comes near this; it keeps the arithmetic below far from overflow.
constexpr int64_t kLongest = int64_t(400) * 86'400'000;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

std::optional<int64_t> parseDuration(std::string_view text)
{
    size_t i = 0;
    int64_t whole = 0;
    size_t digits = 0;
    for (; i < text.size() && isDigit(text[i]); ++i, ++digits) {
        whole = whole * 10 + (text[i] - '0');
        if (whole > kLongest)
            return std::nullopt;
    }
    // The fraction as a number of its own: 0.25 is 25 over 10^2.
    int64_t fraction = 0;
    int64_t scale = 1;
    if (i < text.size() && text[i] == '.') {
        ++i;
        for (; i < text.size() && isDigit(text[i]); ++i, ++digits) {
            if (scale >= 1'000'000'000)
                return std::nullopt; // more decimals than any duration needs
            fraction = fraction * 10 + (text[i] - '0');
            scale *= 10;
        }
        if (scale == 1)
            return std::nullopt; // "2." is no number
    }
    if (digits == 0)
        return std::nullopt;
    const std::string_view unitText = text.substr(i);
    int64_t unit = unitText.empty() ? 1000 : 0;
    for (const auto &[name, ms] : kUnits) {
        if (unitText == name)
            unit = ms;
    }
    if (unit == 0)
        return std::nullopt;
    if (whole > kLongest / unit)
        return std::nullopt;
    // Exact: a fraction that isn't a whole number of milliseconds is refused.
    if ((fraction * unit) % scale != 0)
        return std::nullopt;
    return whole * unit + fraction * unit / scale;
}

std::string durationText(int64_t ms)
{
    for (size_t u = kUnits.size(); u-- > 1;) {
        const auto &[name, unit] = kUnits[u];
        // A whole number of this unit, or one with a single decimal.
        if (ms >= unit && ms % unit == 0)
            return std::to_string(ms / unit) + ' ' + std::string(name);
        if (ms >= unit && (ms * 10) % unit == 0)
            return std::to_string(ms / unit) + '.' + std::to_string(ms * 10 / unit % 10) + ' ' +
                   std::string(name);
    }
    return std::to_string(ms) + " ms";
}
