// SPDX-License-Identifier: MIT
#include "input_debounce.h"

// Publishes level as it is and drops any waiting change, so a change seen before start never comes
// due.
void InputDebounce::start(bool level)
{
    m_published = level;
    m_waiting.reset();
}

std::optional<bool> InputDebounce::change(bool level, int64_t nowMs)
{
    // With no debounce time (zero or negative), every change is published at once and nothing ever
    // waits.
    if (m_debounceMs <= 0) {
        m_waiting.reset();
        if (level == m_published)
            return std::nullopt;
        m_published = level;
        return level;
    }
    // Back to what is published before it lasted: a bounce, nothing to say.
    if (level == m_published) {
        m_waiting.reset();
        return std::nullopt;
    }
    // Only the first change away from the published level starts the clock, and repeats keep it:
    // with 20 ms, change(true, 100) and change(true, 115) wait, and due(120) publishes true.
    if (!m_waiting) {
        m_waiting = level;
        m_since = nowMs;
    }
    return due(nowMs);
}

std::optional<int64_t> InputDebounce::deadline() const
{
    if (!m_waiting)
        return std::nullopt;
    return m_since + m_debounceMs;
}

std::optional<bool> InputDebounce::due(int64_t nowMs)
{
    if (!m_waiting || nowMs < m_since + m_debounceMs)
        return std::nullopt;
    m_published = *std::exchange(m_waiting, std::nullopt);
    return m_published;
}
