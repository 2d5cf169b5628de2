// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QString>

#include <array>
#include <cstdio>

// The inputs the modem shim gives its devices (KAMBULOT_MODEM_INPUTS), as a driver sees them:
// the levels of DSR, CTS, DCD and RI and the driver's counts of their changes. Each change
// replaces the file at once (rename), which wakes the shim's TIOCMIWAIT.
class ModemInputs {
public:
    enum Line { Dsr, Cts, Dcd, Ri };

    explicit ModemInputs(const QString &path) : m_path(path) { write(); }

    QString path() const { return m_path; }
    // The line goes to this level, counted as one change.
    bool edge(Line line, bool level)
    {
        if (m_levels[line] != level) {
            m_levels[line] = level;
            ++m_changes[line];
        }
        return write();
    }
    // Whole pulses, faster than anyone reads: only the count shows them.
    bool pulses(Line line, unsigned count)
    {
        m_changes[line] += 2 * count;
        return write();
    }

private:
    bool write()
    {
        const QString text = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8\n")
                                 .arg(int(m_levels[0]))
                                 .arg(int(m_levels[1]))
                                 .arg(int(m_levels[2]))
                                 .arg(int(m_levels[3]))
                                 .arg(m_changes[0])
                                 .arg(m_changes[1])
                                 .arg(m_changes[2])
                                 .arg(m_changes[3]);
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
    std::array<unsigned, 4> m_changes{};
};
