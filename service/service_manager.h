// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The service's word to systemd (sd_notify(3)): a no-op when not started by it (no
// NOTIFY_SOCKET). Sent in order from a thread of its own, so that no caller ever waits on
// systemd; a notification that can't be sent is said once on the log.
namespace ServiceManager {

void ready(const QString &status);
void status(const QString &status);
// Whether systemd watches this service with a watchdog (WatchdogSec=, WATCHDOG_USEC).
bool watchdogEnabled();
// "Still alive": only ever sent by the tick, after it has driven the lines.
void watchdog();
void stopping(const QString &status);
// Before the process ends: waits for what is still queued to go out, for at most withinMs.
bool flush(int withinMs);

} // namespace ServiceManager
