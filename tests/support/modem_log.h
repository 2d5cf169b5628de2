// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QMap>
#include <QStringList>

// What the modem shim (modem_shim.cpp) logged: each change of an output as "<pid> <device>
// <line> <on|off> <µs>", in order, from every process it was preloaded into.
struct ModemLog {
    explicit ModemLog(const QString &path) : m_path(path) {}

    QStringList records() const
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLocal8Bit(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // The changes one process made, as "<line> <on|off>".
    QStringList by(qint64 pid) const
    {
        QStringList made;
        for (const QString &record : records()) {
            const QStringList fields = record.split(' ');
            if (fields.size() >= 4 && fields[0].toLongLong() == pid)
                made << fields[2] + ' ' + fields[3];
        }
        return made;
    }
    // Each output's last level, whoever set it: what the relays show once everyone has gone.
    QMap<QString, QString> levels() const
    {
        QMap<QString, QString> last{{"DTR", "off"}, {"RTS", "off"}, {"TXD", "off"}};
        for (const QString &record : records()) {
            const QStringList fields = record.split(' ');
            if (fields.size() >= 4)
                last[fields[2]] = fields[3];
        }
        return last;
    }
    // The changes one process made with their times (µs on CLOCK_MONOTONIC), in order.
    struct Write {
        QString line;
        bool on;
        qint64 us;
    };
    QList<Write> timed(qint64 pid) const
    {
        QList<Write> writes;
        for (const QString &record : records()) {
            const QStringList fields = record.split(' ');
            if (fields.size() >= 5 && fields[0].toLongLong() == pid)
                writes << Write{fields[2], fields[3] == "on", fields[4].toLongLong()};
        }
        return writes;
    }
    static QMap<QString, QString> allOff()
    {
        return {{"DTR", "off"}, {"RTS", "off"}, {"TXD", "off"}};
    }
    static QMap<QString, QString> allOn() { return {{"DTR", "on"}, {"RTS", "on"}, {"TXD", "on"}}; }

private:
    QString m_path;
};
