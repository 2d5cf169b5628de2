// SPDX-License-Identifier: MIT
#pragma once

#include "input_sample.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

// Waits on an open serial device for its inputs to change (TIOCMIWAIT) and reports each change
// with the driver's counts (TIOCGICOUNT), on a thread of its own that sleeps in the kernel
// between changes. It only reads: no line is ever written here. It ends when its device hangs
// up, or when a call fails; stop() ends it from any state, before the device is closed.
class ModemWatcher {
public:
    // How the watcher ended, when it ends before it is stopped.
    struct End {
        bool hungUp = false;   // the device went away (EIO): its owner lets it go
        bool noEvents = false; // the driver has no change events (ENOTTY, EINVAL): for good
        std::string why;       // the call that failed, and the system's words
    };
    // Called on the watcher's thread: with each sample after a change, or once with none
    // (nullptr) and how it ended.
    using Report = std::function<void(const InputSample *, const End &)>;
    // How long stop() waits for the thread before it leaves it behind.
    static constexpr int kStopWaitMs = 1000;

    ModemWatcher() = default;
    ~ModemWatcher() { stop(); }
    ModemWatcher(const ModemWatcher &) = delete;
    ModemWatcher &operator=(const ModemWatcher &) = delete;

    // Reads the first sample into first (with the driver's traits from it) and starts waiting;
    // false, with end set, when the driver can't count changes or the read fails (nothing is
    // started then).
    bool start(int fd, Report report, InputSample &first, End &end);
    // Ends the wait and the thread, and returns once the thread has gone: true. A thread that
    // doesn't end within kStopWaitMs (its wake signal never reached it, a driver call that
    // hangs) is left behind, never to report again: false. The descriptor may be closed after.
    bool stop();
    bool running() const { return m_thread.joinable(); }
    // Reads the inputs again and reports them if they changed since the last report: a change
    // that fell between a report and the next wait doesn't wake the wait (the kernel compares
    // with the counts as the wait begins), so the owner calls this now and then.
    void recheck();

    // Reads the inputs and the driver's counts consistently (no change between them); false
    // with errno set on failure, and the call that failed. Safe from any thread while the
    // descriptor is open.
    static bool sample(int fd, InputSample &sample, const char **failed = nullptr);

private:
    struct Shared;

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
