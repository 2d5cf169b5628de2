// SPDX-License-Identifier: MIT
#pragma once

#include "input_counter.h"
#include "input_debounce.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <array>
#include <cstdint>

class LineControl;
class RS232;

// The four inputs for the doors, at the edge: from the line library's watcher of the open
// device, with the pulses counted and, when asked, the states debounced; from the tick where
// the driver has no change events. The window's indicators don't come from here: they follow
// the tick.
class InputFeed : public QObject {
    Q_OBJECT

public:
    static constexpr size_t kInputs = InputCounter::kInputs;

    // debounceMs: how long a level must last to be published as a state (0: no debounce).
    InputFeed(RS232 &lines, const LineControl &logic, int debounceMs);

    // The levels the tick read, in the order DSR, CTS, DCD, RI: the inputs of a device whose
    // driver has no change events.
    void takeTick(const std::array<bool, kInputs> &levels);

    // Counting goes on from these (kept by an earlier run), before the first sample.
    void startFrom(const std::array<uint64_t, kInputs> &counts) { m_counter.startFrom(counts); }

    // The states as published, and how many times each input became active since the start.
    std::array<bool, kInputs> levels() const;
    std::array<uint64_t, kInputs> counts() const;

signals:
    // An input's published state or its count changed; a pulse whose edges fell between two
    // samples comes as two calls.
    void inputChanged(int input, bool active, quint64 count);
    // An input's published state changed: an edge for the local rules, unless firstSample (it
    // came with a device's first sample, as the port opened or came back: a level, no edge).
    void stateChanged(int input, bool active, bool firstSample);

private:
    void takeInputs(int16_t port, unsigned session, const InputSample *inputs);
    void publish(const std::array<InputCounter::Step, kInputs> &steps, bool firstSample);
    void publishDue();

    const LineControl &m_logic;
    InputCounter m_counter;
    std::array<InputDebounce, kInputs> m_debounce;
    bool m_started = false;
    unsigned m_session = 0;   // the device whose watcher reports now; 0: the tick serves
    unsigned m_device = 0;    // the device last heard of, whether its watcher reports or not
    bool m_tickFirst = false; // the tick's next reading is a new device's first
    // A change waiting out the debounce that came with a first sample.
    std::array<bool, kInputs> m_waitingFirst{};
    QElapsedTimer m_clock;
    QTimer m_due; // for a change that must last before it is published
};
