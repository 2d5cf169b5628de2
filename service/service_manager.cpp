// SPDX-License-Identifier: MIT
#include "service_manager.h"

#include "event_log.h"

#include <systemd/sd-daemon.h>

#include <cstring>

namespace {

void notify(const QByteArray &state)
{
    const int result = sd_notify(0, state.constData());
    static bool said = false;
    if (result < 0 && !said) {
        said = true;
        EventLog::say(EventLog::Warning, QStringLiteral("can't notify systemd: %1")
                                             .arg(QString::fromLocal8Bit(std::strerror(-result))));
    }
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
