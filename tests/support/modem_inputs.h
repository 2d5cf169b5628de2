// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QString>

#include <array>
#include <cstdio>
#include <ctime>
#include <vector>

// The inputs the modem shim gives its devices (KAMBULOT_MODEM_INPUTS), as a driver sees them:
// the levels of DSR, CTS, DCD and RI and the driver's counts of their changes. Each change
// replaces the file at once (rename), which wakes the shim's TIOCMIWAIT. A line's counts may
// lag its levels by a set time, as a USB adapter's come with its status packets: the shim
// shows them from that moment on, on its own clock, however late the test runs.
class ModemInputs {
public:
    enum Line { Dsr, Cts, Dcd, Ri };

    explicit ModemInputs(const QString &path) : m_path(path) { write(); }

    QString path() const { return m_path; }
    // From now on this line's counts show this long after its levels change.
    void setCountsLag(Line line, int ms) { m_lagMs[line] = ms; }
    // The line goes to this level, counted as one change.
    bool edge(Line line, bool level)
    {
        if (m_levels[line] != level) {
            m_levels[line] = level;
            ++m_changes[line];
            due(line);
        }
        return write();
    }
    // Whole pulses, faster than anyone reads: only the count shows them.
    bool pulses(Line line, unsigned count)
    {
        m_changes[line] += 2 * count;
        due(line);
        return write();
    }

private:
    struct Due {
        long long atMs;
        int line;
        unsigned changes;
    };

    static long long monotonicMs()
    {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        return (long long)now.tv_sec * 1000 + now.tv_nsec / 1'000'000;
    }
    // The line's count as it is now, from when the driver shows it: at once, or after the lag.
    void due(Line line)
    {
        const long long now = monotonicMs();
        // What came due long ago is what the file starts with; later ones stay in order.
        std::erase_if(m_due, [&](const Due &later) {
            if (later.atMs + 1000 >= now)
                return false;
            m_shown[later.line] = later.changes;
            return true;
        });
        if (m_lagMs[line] == 0)
            m_shown[line] = m_changes[line];
        else
            m_due.push_back({now + m_lagMs[line], line, m_changes[line]});
    }
    bool write()
    {
        QString text = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
                           .arg(int(m_levels[0]))
                           .arg(int(m_levels[1]))
                           .arg(int(m_levels[2]))
                           .arg(int(m_levels[3]))
                           .arg(m_shown[0])
                           .arg(m_shown[1])
                           .arg(m_shown[2])
                           .arg(m_shown[3]);
        for (const Due &later : m_due)
            text += QStringLiteral("%1 %2 %3\n").arg(later.atMs).arg(later.line).arg(later.changes);
        const QString temporary = m_path + ".new";
        QFile file(temporary);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(text.toLatin1()) != text.size())
            return false;
        file.close();
        return std::rename(qPrintable(temporary), qPrintable(m_path)) == 0;
    }

    QString m_path;
    std::array<bool, 4> m_levels{};
    std::array<unsigned, 4> m_changes{}; // every change made
    std::array<unsigned, 4> m_shown{};   // the counts the file's first line shows at once
    std::array<int, 4> m_lagMs{};
    std::vector<Due> m_due; // counts still to come, by line in order
};
