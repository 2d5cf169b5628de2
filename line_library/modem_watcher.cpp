// SPDX-License-Identifier: MIT
#include "modem_watcher.h"

#include "emergency_clear.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <linux/serial.h>
#include <pthread.h>
#include <sys/ioctl.h>

namespace {

// Interrupts a wait in the kernel: TIOCMIWAIT ends with EINTR when a handled signal arrives,
// as long as the handler doesn't ask for a restart.
// 0 when its handler can't be set.
int wakeSignal()
{
    static const int number = [] {
        const int signalNumber = SIGRTMIN + 4;
        struct sigaction action = {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0; // no SA_RESTART
        return ::sigaction(signalNumber, &action, nullptr) == 0 ? signalNumber : 0;
    }();
    return number;
}

constexpr int kMask = TIOCM_DSR | TIOCM_CTS | TIOCM_CD | TIOCM_RNG;

} // namespace

bool ModemWatcher::sample(int fd, InputSample &sample)
{
    // The counts read before and after the levels agree: no change fell between the reads, so
    // the levels are those the counts lead to.
    for (int attempt = 0;; ++attempt) {
        serial_icounter_struct before = {};
        serial_icounter_struct after = {};
        int lines = 0;
        if (::ioctl(fd, TIOCGICOUNT, &before) != 0 || ::ioctl(fd, TIOCMGET, &lines) != 0 ||
            ::ioctl(fd, TIOCGICOUNT, &after) != 0)
            return false;
        const bool settled = before.dsr == after.dsr && before.cts == after.cts &&
                             before.dcd == after.dcd && before.rng == after.rng;
        if (!settled && attempt < 8)
            continue;
        sample.active = {(lines & TIOCM_DSR) != 0, (lines & TIOCM_CTS) != 0,
                         (lines & TIOCM_CD) != 0, (lines & TIOCM_RNG) != 0};
        sample.changes = {uint32_t(after.dsr), uint32_t(after.cts), uint32_t(after.dcd),
                          uint32_t(after.rng)};
        return true;
    }
}

bool ModemWatcher::start(int fd, bool ringCountsEnds, Report report, InputSample &first)
{
    stop();
    if (fd < 0) {
        errno = EBADF;
        return false;
    }
    if (!sample(fd, first))
        return false;
    first.ringCountsEnds = ringCountsEnds;
    // Without a way to interrupt the wait, a close would wait for the next change.
    if (!wakeSignal())
        return false;
    m_fd = fd;
    m_last = first;
    m_report = std::move(report);
    m_stop = false;
    m_done = false;
    m_thread = std::thread([this] { watch(); });
    return true;
}

void ModemWatcher::watch()
{
    EmergencyClear::giveThreadAlternateStack();
    while (!m_stop.load()) {
        if (::ioctl(m_fd, TIOCMIWAIT, kMask) != 0) {
            if (errno == EINTR)
                continue;
            // EIO: hung up (the adapter unplugged), and the device is let go by its owner.
            // Anything else: the driver has no change events.
            if (errno != EIO)
                m_report(nullptr);
            break;
        }
        if (!report())
            break;
    }
    m_done = true;
}

bool ModemWatcher::report()
{
    const std::lock_guard lock(m_reporting);
    InputSample now;
    if (!sample(m_fd, now))
        return false;
    now.ringCountsEnds = m_last.ringCountsEnds;
    if (now != m_last) {
        m_last = now;
        m_report(&now);
    }
    return true;
}

void ModemWatcher::recheck()
{
    if (running() && !m_done.load())
        report();
}

void ModemWatcher::stop()
{
    if (!m_thread.joinable())
        return;
    m_stop = true;
    // A signal that lands just before the thread enters its wait is lost: sent until the
    // thread is seen to end, which is within one pass of its loop.
    const timespec pause{0, 100'000};
    while (!m_done.load()) {
        ::pthread_kill(m_thread.native_handle(), wakeSignal());
        ::nanosleep(&pause, nullptr);
    }
    m_thread.join();
    m_fd = -1;
}
