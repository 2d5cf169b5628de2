// SPDX-License-Identifier: MIT
#include "service_manager.h"

#include "event_log.h"

#include <systemd/sd-daemon.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// sd_notify() blocks while systemd's queue for this service is full (systemd busy, or a
// notification socket nobody reads), and the tick must never wait on that: it drives the
// lines, and a tick held up looks like a process that was stopped. The messages go out from a
// thread of their own instead, in order; while one waits, a newer status replaces an older one
// still queued, and a watchdog ping already queued is not queued again.
class Notifier {
public:
    static Notifier &instance()
    {
        // Never destroyed: a thread stuck in a send must not hold up the end of the process.
        static Notifier *notifier = new Notifier;
        return *notifier;
    }

    void post(QByteArray message)
    {
        const std::lock_guard lock(m_mutex);
        if (!m_started) {
            m_started = true;
            std::thread([this] { run(); }).detach();
        }
        const bool statusOnly = message.startsWith("STATUS=");
        const bool ping = message == "WATCHDOG=1";
        if (!m_queue.empty()) {
            if (statusOnly && m_queue.back().startsWith("STATUS=")) {
                m_queue.back() = std::move(message);
                return;
            }
            if (ping) {
                for (const QByteArray &queued : m_queue) {
                    if (queued == message)
                        return;
                }
            }
        }
        m_queue.push_back(std::move(message));
        m_changed.notify_all();
    }

    // Waits until every message has gone out, for at most the given time.
    bool flush(std::chrono::milliseconds within)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, within, [this] { return m_queue.empty() && !m_sending; });
    }

private:
    void run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return !m_queue.empty(); });
            const QByteArray message = std::move(m_queue.front());
            m_queue.pop_front();
            m_sending = true;
            lock.unlock();
            const int result = sd_notify(0, message.constData());
            lock.lock();
            m_sending = false;
            if (result < 0 && !m_said) {
                m_said = true;
                const QString why = QString::fromLocal8Bit(std::strerror(-result));
                lock.unlock();
                EventLog::say(EventLog::Warning,
                              QStringLiteral("can't notify systemd: %1").arg(why));
                lock.lock();
            }
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<QByteArray> m_queue;
    bool m_sending = false;
    bool m_said = false;
    bool m_started = false;
};

void notify(const QByteArray &state)
{
    // Not started by systemd: nothing to say, and no thread for it.
    if (qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"))
        return;
    Notifier::instance().post(state);
}

// STATUS= is one line.
QByteArray statusLine(const QString &status)
{
    return "STATUS=" + status.simplified().toUtf8();
}

} // namespace

void ServiceManager::ready(const QString &status)
{
    notify("READY=1\n" + statusLine(status));
}

void ServiceManager::status(const QString &status)
{
    notify(statusLine(status));
}

bool ServiceManager::watchdogEnabled()
{
    uint64_t usec = 0;
    return sd_watchdog_enabled(0, &usec) > 0;
}

void ServiceManager::watchdog()
{
    notify("WATCHDOG=1");
}

void ServiceManager::stopping(const QString &status)
{
    notify("STOPPING=1\n" + statusLine(status));
}

bool ServiceManager::flush(int withinMs)
{
    if (qEnvironmentVariableIsEmpty("NOTIFY_SOCKET"))
        return true;
    return Notifier::instance().flush(std::chrono::milliseconds(withinMs));
}
