// SPDX-License-Identifier: MIT
#include "modem_watcher.h"

#include "emergency_clear.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <linux/serial.h>
#include <mutex>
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

// A driver that has no such calls at all, as opposed to one whose call failed this time.
bool noSuchCall(int error)
{
    return error == ENOTTY || error == EINVAL || error == ENOSYS || error == 515 /* ENOIOCTLCMD */;
}

ModemWatcher::End endFor(const char *call, int error)
{
    ModemWatcher::End end;
    end.hungUp = error == EIO;
    end.noEvents = noSuchCall(error);
    end.why = std::string(call) + " failed: " + std::strerror(error);
    return end;
}

} // namespace

struct ModemWatcher::Shared {
    int fd = -1;
    Report report;
    // One sample at a time, so that they are reported in order; the reports apart, and never
    // held for long, so that an owner that leaves the thread behind never waits on a driver.
    std::mutex sampling;
    std::mutex reporting;
    InputSample last;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    bool abandoned = false; // under reporting: the owner has gone, nothing is reported

    // Samples and reports a change; false, with the end, when the device can't be read.
    bool reportChange(End &end)
    {
        const std::lock_guard order(sampling);
        InputSample now;
        const char *failed = "TIOCGICOUNT";
        if (!ModemWatcher::sample(fd, now, &failed)) {
            end = endFor(failed, errno);
            return false;
        }
        const std::lock_guard lock(reporting);
        if (abandoned)
            return false;
        now.ringCountsEnds = last.ringCountsEnds;
        now.countsLagMs = last.countsLagMs;
        if (now != last) {
            last = now;
            report(&now, {});
        }
        return true;
    }

    void watch()
    {
        EmergencyClear::giveThreadAlternateStack();
        // The wake signal reaches this thread whatever mask the thread that made it had.
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, wakeSignal());
        ::pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
        End end;
        bool ended = false;
        while (!stop.load()) {
            if (::ioctl(fd, TIOCMIWAIT, kMask) != 0) {
                if (errno == EINTR)
                    continue;
                end = endFor("TIOCMIWAIT", errno);
                ended = true;
                break;
            }
            if (!reportChange(end)) {
                ended = true;
                break;
            }
        }
        if (ended && !stop.load()) {
            const std::lock_guard lock(reporting);
            if (!abandoned)
                report(nullptr, end);
        }
        done = true;
    }
};

bool ModemWatcher::sample(int fd, InputSample &sample, const char **failed)
{
    // The counts read before and after the levels agree: no change fell between the reads, so
    // the levels are those the counts lead to.
    for (int attempt = 0;; ++attempt) {
        serial_icounter_struct before = {};
        serial_icounter_struct after = {};
        int lines = 0;
        if (::ioctl(fd, TIOCGICOUNT, &before) != 0) {
            if (failed)
                *failed = "TIOCGICOUNT";
            return false;
        }
        if (::ioctl(fd, TIOCMGET, &lines) != 0) {
            if (failed)
                *failed = "TIOCMGET";
            return false;
        }
        if (::ioctl(fd, TIOCGICOUNT, &after) != 0) {
            if (failed)
                *failed = "TIOCGICOUNT";
            return false;
        }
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

bool ModemWatcher::start(int fd, Report report, InputSample &first, End &end)
{
    stop();
    if (fd < 0) {
        end = endFor("open", EBADF);
        return false;
    }
    const bool ringCountsEnds = first.ringCountsEnds;
    const int countsLagMs = first.countsLagMs;
    const char *failed = "TIOCGICOUNT";
    if (!sample(fd, first, &failed)) {
        end = endFor(failed, errno);
        return false;
    }
    first.ringCountsEnds = ringCountsEnds;
    first.countsLagMs = countsLagMs;
    // Without a way to interrupt the wait, a close would wait for the next change.
    if (!wakeSignal()) {
        end = endFor("sigaction", errno);
        end.noEvents = true;
        return false;
    }
    m_shared = std::make_shared<Shared>();
    m_shared->fd = fd;
    m_shared->last = first;
    m_shared->report = std::move(report);
    // The thread holds the shared part: it may outlive this watcher, left behind by stop().
    m_thread = std::thread([shared = m_shared] { shared->watch(); });
    return true;
}

void ModemWatcher::recheck()
{
    if (!running() || m_shared->done.load())
        return;
    End end;
    m_shared->reportChange(end); // a failure here shows to the waiting thread too
}

bool ModemWatcher::stop()
{
    if (!m_thread.joinable())
        return true;
    m_shared->stop = true;
    // A signal that lands just before the thread enters its wait is lost: sent until the
    // thread is seen to end, which is within one pass of its loop, for a bounded time.
    const timespec pause{0, 100'000};
    for (int waited = 0; !m_shared->done.load() && waited < kStopWaitMs * 10; ++waited) {
        ::pthread_kill(m_thread.native_handle(), wakeSignal());
        ::nanosleep(&pause, nullptr);
    }
    if (m_shared->done.load()) {
        m_thread.join();
        m_shared.reset();
        return true;
    }
    // Left behind: it never reports again, and whatever it calls only reads.
    {
        const std::lock_guard lock(m_shared->reporting);
        m_shared->abandoned = true;
    }
    m_thread.detach();
    m_shared.reset();
    return false;
}
