// SPDX-License-Identifier: MIT
#include "release_lines.h"

#include "clear_lines.h"
#include "device_map.h"
#include "event_log.h"
#include "setting_value.h"

#include <QString>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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
        // Unplugged, or in use by another program now: nothing of ours is left on it.
        EventLog::say(EventLog::Notice, QStringLiteral("release: %1: %2")
                                            .arg(QString::fromStdString(device.device),
                                                 QString::fromLocal8Bit(std::strerror(errno))));
        return 0;
    }
    clearLinesNow(descriptor);
    ::close(descriptor); // and the kernel's hang-up drops DTR and RTS once more
    EventLog::say(
        EventLog::Notice,
        QStringLiteral("released the lines of %1").arg(QString::fromStdString(device.device)));
    return 0;
}
