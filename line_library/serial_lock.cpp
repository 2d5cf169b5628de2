// SPDX-License-Identifier: MIT
#include "serial_lock.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <limits>

namespace {

// Where QSerialPort puts its lock files, in its order: the first directory it may write to.
constexpr const char *kLockDirectories[] = {"/var/lock",         "/etc/locks", "/var/spool/locks",
                                            "/var/spool/uucp",   "/tmp",       "/var/tmp",
                                            "/var/lock/lockdev", "/run/lock"};

} // namespace

// Finds the lock directory, reads the node's lock file there and checks whether the PID it names
// still runs. Each early return leaves the later fields at their defaults, so an empty lockFile, a
// pid of 0 or alive false tells how far it got.
LockCheck readSerialLock(const std::string &node)
{
    LockCheck check;
    for (const char *candidate : kLockDirectories) {
        // Every directory is listed, even after one is chosen, so that a message can name all the
        // places looked at.
        check.directories += (check.directories.empty() ? "" : ", ") + std::string(candidate);
        const QFileInfo directory(QString::fromLatin1(candidate));
        if (check.directory.empty() && directory.isDir() && directory.isReadable() &&
            directory.isWritable())
            check.directory = candidate;
    }
    if (check.directory.empty())
        return check;

    // "/dev/ttyUSB0" gives "LCK..ttyUSB0"; "/dev/serial/x" gives "LCK..serial_x", since slashes
    // become underscores.
    QString name = QString::fromStdString(node);
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    const QString path = QString::fromStdString(check.directory) + QLatin1String("/LCK..") +
                         name.replace(QLatin1Char('/'), QLatin1Char('_'));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return check;
    LockHolder &holder = check.holder;
    holder.lockFile = path.toStdString();
    bool number = false;
    // Only the first line (up to 64 bytes) is read, and trimming strips the padding, so ten-column
    // and bare PIDs both parse.
    const long pid = file.readLine(64).trimmed().toLong(&number);
    // Beyond pid_t a number would wrap: 4294967295 would become kill(-1, 0), every process.
    if (!number || pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return check;
    holder.pid = pid;
    // Signal 0 sends nothing; EPERM means the process exists under another user, so it still
    // counts as alive.
    holder.alive = ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
    if (!holder.alive)
        return check;
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly))
        holder.program = comm.readAll().trimmed().toStdString();
    return check;
}
