// SPDX-License-Identifier: MIT
#include "deadline_timer.h"

#include "line_control.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <sys/timerfd.h>
#include <unistd.h>

DeadlineTimer::DeadlineTimer(QObject *parent) : QObject(parent)
{
    // Non-blocking, so the read in fired() never waits; close-on-exec, so child processes do not
    // inherit the descriptor.
    m_fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd >= 0) {
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &DeadlineTimer::fired);
        return;
    }
    // Used only when timerfd_create failed (m_fd stays -1).
    m_fallback = new QTimer(this);
    m_fallback->setSingleShot(true);
    m_fallback->setTimerType(Qt::PreciseTimer);
    connect(m_fallback, &QTimer::timeout, this, &DeadlineTimer::fired);
}

DeadlineTimer::~DeadlineTimer()
{
    // The notifier goes before the descriptor is closed, so it never watches a closed descriptor.
    m_notifier.reset();
    if (m_fd >= 0)
        ::close(m_fd);
}

void DeadlineTimer::setDeadline(std::optional<int64_t> bootMs)
{
    // Setting the deadline it already has changes nothing, so repeated calls neither restart the
    // fallback's wait nor rewrite the timerfd.
    if (bootMs == m_deadline)
        return;
    m_deadline = bootMs;
    if (m_fallback) {
        if (!bootMs) {
            m_fallback->stop();
            return;
        }
        // The fallback's wait is relative. A deadline of 1500 at boot time 2000 gives -500, which
        // is clamped to 0 and fires on the next pass of the loop.
        const int64_t wait = *bootMs - LineControl::bootClockMs();
        m_fallback->start(int(std::clamp<int64_t>(wait, 0, INT32_MAX)));
        return;
    }
    // A zeroed itimerspec disarms the timer when there is no deadline; the zero interval keeps an
    // armed timer one-shot.
    itimerspec when{};
    if (bootMs) {
        // Zero would disarm it: a deadline already past fires at once.
        const int64_t ms = std::max<int64_t>(*bootMs, 1);
        // For example, 12345 ms becomes 12 s and 345000000 ns, absolute on the boot clock.
        when.it_value.tv_sec = time_t(ms / 1000);
        when.it_value.tv_nsec = long(ms % 1000) * 1'000'000;
    }
    if (::timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &when, nullptr) != 0)
        QTimer::singleShot(0, this, &DeadlineTimer::fired); // never a deadline missed for good
}

void DeadlineTimer::fired()
{
    if (m_fd >= 0) {
        uint64_t expirations = 0;
        // The read drains the expiration count, so the notifier stops reporting the descriptor as
        // readable. The fallback has no descriptor to read.
        [[maybe_unused]] const ssize_t got = ::read(m_fd, &expirations, sizeof expirations);
    }
    // Cleared before due(), so a handler that sets the same deadline again re-arms the timer
    // instead of hitting the equality check in setDeadline().
    m_deadline.reset();
    emit due();
}
