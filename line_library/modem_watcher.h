// SPDX-License-Identifier: MIT
#pragma once

#include "input_sample.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// Waits on an open serial device for its inputs to change (TIOCMIWAIT) and reports each change
// with the driver's counts (TIOCGICOUNT), on a thread of its own that sleeps in the kernel
// between changes. It only reads: no line is ever written here. It ends when its device hangs
// up, and stop() ends it at once from any state, before the device is closed.
class ModemWatcher {
public:
    // Called on the watcher's thread: with each sample after a change, or once with none
    // (nullptr) when the driver turns out to have no change events.
    using Report = std::function<void(const InputSample *)>;

    ModemWatcher() = default;
    ~ModemWatcher() { stop(); }
    ModemWatcher(const ModemWatcher &) = delete;
    ModemWatcher &operator=(const ModemWatcher &) = delete;

    // Reads the first sample into first and starts waiting; false with errno set when the
    // driver can't count changes (nothing is started then).
    bool start(int fd, bool ringCountsEnds, Report report, InputSample &first);
    // Ends the wait and the thread; returns once the thread has gone. The descriptor may be
    // closed after it.
    void stop();
    bool running() const { return m_thread.joinable(); }
    // Reads the inputs again and reports them if they changed since the last report: a change
    // that fell between a report and the next wait doesn't wake the wait (the kernel compares
    // with the counts as the wait begins), so the owner calls this now and then.
    void recheck();

    // Reads the inputs and the driver's counts consistently (no change between them); false
    // with errno set on failure. Safe from any thread while the descriptor is open.
    static bool sample(int fd, InputSample &sample);

private:
    void watch();
    // Samples and reports a change; false when the device can't be read any more.
    bool report();

    int m_fd = -1;
    std::mutex m_reporting; // one report at a time, in the order of the samples
    InputSample m_last;
    Report m_report;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_done{false};
};
