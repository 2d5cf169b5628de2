// SPDX-License-Identifier: MIT
#include "setting_value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9'; // ASCII only, whatever the locale says
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

int digitValue(char c)
{
    c = upper(c);
    if (isDigit(c))
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

// &H and &O numbers: non-negative whole numbers, no sign wrap.
std::optional<double> radixNumber(std::string_view digits, int radix)
{
    double value = 0;
    for (char c : digits) {
        const int digit = digitValue(c);
        if (digit >= radix)
            break;
        value = value * radix + digit;
    }
    if (std::isinf(value))
        return std::nullopt;
    return value;
}

std::optional<double> leadingNumber(std::string_view s)
{
    if (!s.empty() && s.front() == '&') {
        const char kind = s.size() > 1 ? upper(s[1]) : '\0';
        if (kind == 'H')
            return radixNumber(s.substr(2), 16);
        if (kind == 'O')
            return radixNumber(s.substr(2), 8);
        return 0.0;
    }

    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';

    // The mantissa, and the power of ten of its first significant digit (to tell an overflow
    // from an underflow when the value is out of a double's range).
    std::string literal;
    bool point = false;
    bool significant = false;
    int64_t magnitude = 0;
    int digits = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '.' && !point) {
            point = true;
        } else if (isDigit(c)) {
            ++digits;
            significant = significant || c != '0';
            if (!point && significant)
                ++magnitude;
            else if (point && !significant)
                --magnitude;
        } else {
            break;
        }
        literal += c;
    }
    if (digits == 0)
        return 0.0;

    // A marker that no integer follows is no exponent: the number ends before it.
    int64_t exponent = 0;
    if (i < s.size() && (upper(s[i]) == 'E' || upper(s[i]) == 'D')) {
        size_t j = i + 1;
        bool negativeExponent = false;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            negativeExponent = s[j++] == '-';
        // Saturating: beyond any text's length the answer (overflow or zero) can't change.
        constexpr int64_t kExponentLimit = 1'000'000'000;
        for (; j < s.size() && isDigit(s[j]); ++j)
            exponent = std::min(exponent * 10 + (s[j] - '0'), kExponentLimit);
        if (negativeExponent)
            exponent = -exponent;
    }
    literal += 'e';
    literal += std::to_string(exponent);

    double value = 0;
    const auto [end, error] =
        std::from_chars(literal.data(), literal.data() + literal.size(), value);
    if (error == std::errc::result_out_of_range) {
        if (significant && magnitude + exponent > 0)
            return std::nullopt;
        value = 0;
    }
    return negative ? -value : value;
}

} // namespace

std::optional<double> settingValue(std::string_view text)
{
    std::string packed;
    packed.reserve(text.size());
    std::copy_if(text.begin(), text.end(), std::back_inserter(packed),
                 [](char c) { return c != ' ' && c != '\t' && c != '\n'; });
    const std::optional<double> number = leadingNumber(packed);
    if (!number)
        return std::nullopt;
    return std::floor(*number);
}
