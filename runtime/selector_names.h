// SPDX-License-Identifier: MIT
#pragma once

#include "controls.h"

#include <QString>

#include <array>
#include <optional>

// The selectors' names for scripts and the command line ("--port", SetSelectorText("port", …)),
// in the order of Selector.
inline constexpr std::array<const char *, 6> kSelectorNames = {"port",      "baud",      "parity",
                                                               "data-bits", "stop-bits", "buffer"};

inline std::optional<Selector> selectorNamed(const QString &name)
{
    for (size_t i = 0; i < kSelectorNames.size(); ++i) {
        if (name == QLatin1String(kSelectorNames[i]))
            return Selector(i);
    }
    return std::nullopt;
}
