// SPDX-License-Identifier: MIT
#include "release_lines.h"

#include "clear_lines.h"
#include "device_map.h"
#include "event_log.h"
#include "serial_lock.h"
#include "setting_value.h"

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

// The killed service's lock file, left behind: with DynamicUser= the next start may run as
// another user, which the lock directory's sticky bit keeps from removing it, and would stay
// out of its own port. This step still runs as the killed one's user. Only a lock of this user
// whose process has ended goes.
void removeOwnStaleLock(const std::string &device)
{
    char node[PATH_MAX];
    if (!::realpath(device.c_str(), node))
        return;
    const LockHolder holder = readSerialLock(node).holder;
    struct stat lock {};
    if (holder.lockFile.empty() || holder.alive || ::lstat(holder.lockFile.c_str(), &lock) != 0 ||
        !S_ISREG(lock.st_mode) || lock.st_uid != ::geteuid())
        return;
    if (::unlink(holder.lockFile.c_str()) == 0)
        EventLog::say(EventLog::Notice, QStringLiteral("removed the stale lock file %1")
                                            .arg(QString::fromStdString(holder.lockFile)));
    else
        EventLog::say(EventLog::Warning, QStringLiteral("can't remove the stale lock file %1: %2")
                                             .arg(QString::fromStdString(holder.lockFile),
                                                  QString::fromLocal8Bit(std::strerror(errno))));
}

} // namespace

int releaseLines(const DeviceMap &devices, const std::string &portText)
{
    const std::optional<double> value = settingValue(portText);
    if (!value || std::abs(*value) > 2147483647.0)
        return 2;
    const int port = int(std::floor(*value)) & 7;
    const DeviceLookup device = devices.lookup(port);
    if (port == 0 || !device.ok() || DeviceMap::isLoopback(device.device))
        return 0;
    const int descriptor =
        ::open(device.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        // Unplugged, in use by another program now, or still held by the guardian (which
        // clears it itself): nothing of ours to clear.
        EventLog::say(EventLog::Notice, QStringLiteral("release: %1: %2")
                                            .arg(QString::fromStdString(device.device),
                                                 QString::fromLocal8Bit(std::strerror(errno))));
    } else {
        clearLinesNow(descriptor);
        ::close(descriptor); // and the kernel's hang-up drops DTR and RTS once more
        EventLog::say(
            EventLog::Notice,
            QStringLiteral("released the lines of %1").arg(QString::fromStdString(device.device)));
    }
    removeOwnStaleLock(device.device);
    return 0;
}
