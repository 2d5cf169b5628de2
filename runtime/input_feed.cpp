// SPDX-License-Identifier: MIT
#include "input_feed.h"

#include "line_control.h"
#include "rs232.h"

#include <algorithm>
#include <utility>

// Every input gets the same debounce time. m_clock's elapsed milliseconds serve as the timestamps
// for both counting and debouncing.
InputFeed::InputFeed(RS232 &lines, const LineControl &logic, int debounceMs) : m_logic(logic)
{
    m_debounce.fill(InputDebounce(debounceMs));
    m_clock.start();
    m_due.setSingleShot(true);
    m_due.setTimerType(Qt::PreciseTimer);
    connect(&m_due, &QTimer::timeout, this, &InputFeed::publishDue);
    lines.watchInputs([this](int16_t port, unsigned session, const InputSample *inputs) {
        takeInputs(port, session, inputs);
    });
}

void InputFeed::takeInputs(int16_t port, unsigned session, const InputSample *inputs)
{
    // Samples from any port other than the one the logic has open are ignored.
    if (port != m_logic.ComPort())
        return;
    // Another device (the open, a replug): its first reading, however it comes, is a level.
    const bool newDevice = std::exchange(m_device, session) != session;
    // With no samples from the device, levels come from takeTick() instead (m_session 0). A new
    // device marks the next tick as a first reading, and a mark still pending is kept.
    if (!inputs) {
        m_session = 0; // read at the tick from now on
        m_tickFirst = m_tickFirst || newDevice;
        return;
    }
    // The first sample of a session starts the counter afresh and is published as a first reading.
    if (session != m_session) {
        m_session = session;
        publish(m_counter.begin(*inputs), true);
        return;
    }
    publish(m_counter.take(*inputs, m_clock.elapsed()), false);
}

void InputFeed::takeTick(const std::array<bool, kInputs> &levels)
{
    // Runs only while the device gives no samples. The exchange clears the mark, so only the first
    // tick after a new device counts as first.
    if (m_session == 0)
        publish(m_counter.takeLevels(levels), std::exchange(m_tickFirst, false));
}

void InputFeed::publish(const std::array<InputCounter::Step, kInputs> &steps, bool firstSample)
{
    const int64_t now = m_clock.elapsed();
    for (size_t i = 0; i < kInputs; ++i) {
        InputDebounce &debounce = m_debounce[i];
        const InputCounter::Step &step = steps[i];
        bool said = false;
        // On the very first publish each debounce takes the level silently, so start-up emits no
        // change.
        if (!m_started) {
            debounce.start(step.level);
        } else {
            // Feeds every state the step passed through, in order; each one the debounce accepts
            // is emitted with the input's current count.
            for (const bool state : step.states()) {
                if (const auto published = debounce.change(state, now)) {
                    emit inputChanged(int(i), *published, m_counter.count(i));
                    emit stateChanged(int(i), *published, firstSample);
                    said = true;
                }
            }
            // What waits out the debounce now: a change from this sample, or none; a sample that
            // changed nothing leaves what waits as it was.
            if (!step.states().empty())
                m_waitingFirst[i] = debounce.deadline().has_value() && firstSample;
        }
        // A pulse too short to be published as a state still counts.
        if (step.rises > 0 && !said)
            emit inputChanged(int(i), debounce.published(), m_counter.count(i));
    }
    // Runs after every sample to emit debounces already due and re-arm the timer for the earliest
    // wait left.
    m_started = true;
    publishDue();
}

void InputFeed::publishDue()
{
    const int64_t now = m_clock.elapsed();
    std::optional<int64_t> next;
    for (size_t i = 0; i < kInputs; ++i) {
        // The due state carries the first-reading mark recorded when its wait began, and the
        // exchange clears that mark once it is used.
        if (const auto published = m_debounce[i].due(now)) {
            emit inputChanged(int(i), *published, m_counter.count(i));
            emit stateChanged(int(i), *published, std::exchange(m_waitingFirst[i], false));
        }
        // Keeps the earliest deadline: with deadlines 40 and 25 at time 10, the timer waits 15 ms.
        // With no deadline left, the timer stops.
        if (const auto deadline = m_debounce[i].deadline())
            next = std::min(next.value_or(*deadline), *deadline);
    }
    if (next)
        m_due.start(int(std::max<int64_t>(0, *next - now)));
    else
        m_due.stop();
}

std::array<bool, InputFeed::kInputs> InputFeed::levels() const
{
    std::array<bool, kInputs> levels{};
    // These are the debounced, published states, not the raw levels.
    for (size_t i = 0; i < kInputs; ++i)
        levels[i] = m_debounce[i].published();
    return levels;
}

std::array<uint64_t, InputFeed::kInputs> InputFeed::counts() const
{
    std::array<uint64_t, kInputs> counts{};
    for (size_t i = 0; i < kInputs; ++i)
        counts[i] = m_counter.count(i);
    return counts;
}
