// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

// Which changes of one input are published as its state: with a debounce time, only a level
// that has lasted that long; without one, every change. Times are milliseconds on a monotonic
// clock, given by the caller.
class InputDebounce {
public:
    explicit InputDebounce(int debounceMs = 0) : m_debounceMs(debounceMs) {}

    // The first level known: published as it is.
    void start(bool level);
    // The input changed to level at nowMs: returns the state to publish now, if any.
    std::optional<bool> change(bool level, int64_t nowMs);
    // When due() must be called next: none while no change waits.
    std::optional<int64_t> deadline() const;
    // Returns the waiting level once it has lasted, at or after the deadline.
    std::optional<bool> due(int64_t nowMs);

    bool published() const { return m_published; }

private:
    int m_debounceMs;
    bool m_published = false;
    std::optional<bool> m_waiting;
    int64_t m_since = 0;
};
