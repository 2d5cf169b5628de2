// SPDX-License-Identifier: MIT
#include "release_lines.h"

#include "clear_lines.h"
#include "device_map.h"
#include "event_log.h"
#include "serial_lock.h"
#include "setting_value.h"
#include "state_file.h"

#include <QScopeGuard>
#include <QString>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString text(const std::string &words)
{
    return QString::fromStdString(words);
}

QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The killed service's lock file, left behind: with DynamicUser= the next start may run as
// another user, which the lock directory's sticky bit keeps from removing it, and would stay
// out of its own port. This step still runs as the killed one's user. Only a lock of this user
// whose process has ended goes.
void removeOwnStaleLock(const LockHolder &holder)
{
    struct stat lock {};
    if (holder.lockFile.empty() || holder.alive || ::lstat(holder.lockFile.c_str(), &lock) != 0 ||
        !S_ISREG(lock.st_mode) || lock.st_uid != ::geteuid())
        return;
    if (::unlink(holder.lockFile.c_str()) == 0)
        EventLog::say(EventLog::Notice,
                      QStringLiteral("removed the stale lock file %1").arg(text(holder.lockFile)));
    else
        EventLog::say(EventLog::Warning, QStringLiteral("can't remove the stale lock file %1: %2")
                                             .arg(text(holder.lockFile), systemWords(errno)));
}

// Clears the lines of the device node; the exit status.
int clearDevice(const std::string &node)
{
    const int descriptor = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        const int error = errno;
        // Unplugged: its lines went with it. Held exclusively: by the killed service's
        // guardian, which clears it itself.
        if (error == ENOENT || error == ENXIO || error == ENODEV || error == EBUSY) {
            EventLog::say(EventLog::Notice, QStringLiteral("release: %1: %2: nothing to clear")
                                                .arg(text(node), systemWords(error)));
            return 0;
        }
        EventLog::say(EventLog::Warning, QStringLiteral("release: can't open %1 to clear its "
                                                        "lines: %2")
                                             .arg(text(node), systemWords(error)));
        return 1;
    }
    const int failure = clearLinesNow(descriptor);
    ::close(descriptor); // and the kernel's hang-up drops DTR and RTS once more
    if (failure) {
        EventLog::say(EventLog::Warning,
                      QStringLiteral("release: the lines of %1 could not be cleared: %2")
                          .arg(text(node), systemWords(failure)));
        return 1;
    }
    EventLog::say(EventLog::Notice, QStringLiteral("released the lines of %1").arg(text(node)));
    return 0;
}

} // namespace

int releaseLines(const DeviceMap &devices, const std::string &portText,
                 const std::string &runtimeDirectory)
{
    // Never a port the service didn't open in this run: opening one raises DTR and RTS.
    const StateFile opened(runtimeDirectory, kOpenedRecord, StateFile::Sync::No);
    if (!runtimeDirectory.empty()) {
        int error = 0;
        bool notPlain = false;
        const std::optional<std::string> record = opened.read(error, &notPlain);
        if (!record && !error && !notPlain) {
            EventLog::say(EventLog::Notice,
                          QStringLiteral("release: the service opened no port in this run: "
                                         "nothing to clear"));
            return 0;
        }
    }
    const auto forget = qScopeGuard([&] {
        if (!runtimeDirectory.empty())
            opened.remove();
    });
    const std::optional<double> value = settingValue(portText);
    if (!value || std::abs(*value) > 2147483647.0) {
        EventLog::say(EventLog::Error,
                      QStringLiteral("release: the port \"%1\" can't be read").arg(text(portText)));
        return 2;
    }
    const int port = int(std::floor(*value)) & 7;
    if (port == 0)
        return 0; // the service opened nothing
    const DeviceLookup device = devices.lookup(port);
    if (!device.ok()) {
        EventLog::say(EventLog::Warning,
                      QStringLiteral("release: port %1: %2: no device is guessed, nothing released")
                          .arg(port)
                          .arg(text(device.error)));
        return 0;
    }
    if (DeviceMap::isLoopback(device.device))
        return 0;

    // The node behind the name, as the service opened it.
    const std::string wanted =
        device.device.find('/') == std::string::npos ? "/dev/" + device.device : device.device;
    char resolved[PATH_MAX];
    if (!::realpath(wanted.c_str(), resolved)) {
        EventLog::say(EventLog::Notice, QStringLiteral("release: %1: %2: nothing to clear")
                                            .arg(text(wanted), systemWords(errno)));
        return 0;
    }
    const std::string node = resolved;
    struct stat info {};
    if (::stat(node.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        EventLog::say(
            EventLog::Warning,
            QStringLiteral("release: %1 is not a serial device: not opened").arg(text(node)));
        return 1;
    }
    // Taken by another program since the service ended: its lines are that program's now.
    const LockHolder holder = readSerialLock(node).holder;
    if (holder.alive) {
        EventLog::say(EventLog::Notice,
                      QStringLiteral("release: %1 is in use by %2 (process %3) now: left alone")
                          .arg(text(node), holder.program.empty()
                                               ? QStringLiteral("another program")
                                               : text(holder.program))
                          .arg(holder.pid));
        return 0;
    }
    const int status = clearDevice(node);
    removeOwnStaleLock(holder);
    return status;
}
