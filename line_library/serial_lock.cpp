// SPDX-License-Identifier: MIT
#include "serial_lock.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>

#include <cerrno>
#include <csignal>

namespace {

// Where QSerialPort puts its lock files, in its order: the first directory it may write to.
QString lockDirectory()
{
    for (const char *candidate : {"/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp",
                                  "/tmp", "/var/tmp", "/var/lock/lockdev", "/run/lock"}) {
        const QFileInfo directory(QString::fromLatin1(candidate));
        if (directory.isDir() && directory.isReadable() && directory.isWritable())
            return directory.filePath();
    }
    return {};
}

bool running(long pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

} // namespace

LockHolder findLockHolder(const std::string &node)
{
    const QString directory = lockDirectory();
    if (directory.isEmpty())
        return {};
    QString name = QString::fromStdString(node);
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    const QString path =
        directory + QLatin1String("/LCK..") + name.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (!QFile::exists(path))
        return {};

    LockHolder holder;
    holder.lockFile = path.toStdString();
    qint64 pid = 0;
    QString hostname;
    QString application;
    QLockFile lock(path);
    if (!lock.getLockInfo(&pid, &hostname, &application) || pid <= 0)
        return holder;
    holder.pid = long(pid);
    if (!running(holder.pid)) {
        holder.stale = true;
        return holder;
    }
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly))
        holder.program = comm.readAll().trimmed().toStdString();
    return holder;
}
