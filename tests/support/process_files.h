// SPDX-License-Identifier: MIT
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

// Whether a process (0: this one) has a descriptor open on the device. A pseudo-terminal whose
// master has gone shows as "<path> (deleted)", and still counts.
inline bool processHolds(qint64 pid, const QString &device)
{
    const QDir fds(pid ? QStringLiteral("/proc/%1/fd").arg(pid) : QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::Files)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget().startsWith(device))
            return true;
    }
    return false;
}
