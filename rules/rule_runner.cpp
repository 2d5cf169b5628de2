// SPDX-License-Identifier: MIT
#include "rule_runner.h"

std::vector<const LocalRule *> RuleRunner::changed(int input, bool level, bool firstSample,
                                                   bool linesReady) const
{
    std::vector<const LocalRule *> fired;
    // The first sample, or a time when the lines can't be driven, fires nothing, whatever the
    // rules say.
    if (firstSample || !linesReady)
        return fired;
    for (const LocalRule &rule : m_book.rules()) {
        if (rule.input != input || rule.edge != level)
            continue;
        // @offline rules drop out while the door takes commands; the others fire either way.
        if (rule.offlineOnly && m_doorTakes)
            continue;
        fired.push_back(&rule);
    }
    return fired;
}
