// SPDX-License-Identifier: MIT
#pragma once

#include <QRegularExpression>
#include <QStringList>

// The line trace (QT_LOGGING_RULES="kambulot.lines.debug=true") in what a program wrote on its
// standard error: the routine calls and device events, one a line, in order. From an exit
// handler the trace comes without its category: Qt's message format is gone by then.
inline QStringList lineTrace(const QString &standardError)
{
    static const QRegularExpression traceLine(
        R"(^(?:kambulot\.lines: )?((?:OPENCOM|CLOSECOM|DTR|RTS|TXD|DSR|CTS|DCD|RI)\(.*|COM\d+: .*))");
    QStringList lines;
    for (const QString &line : standardError.split('\n')) {
        const QRegularExpressionMatch match = traceLine.match(line);
        if (match.hasMatch())
            lines << match.captured(1);
    }
    return lines;
}

// Whether the trace ends with the close sequence for this port and device (all three outputs
// off, then the port closed), and holds it once.
inline bool endsWithOneCloseSequence(const QStringList &trace, int port, const QString &device)
{
    const QString p = QString::number(port);
    const QStringList sequence = {"DTR(" + p + ", 0)", "RTS(" + p + ", 0)", "TXD(" + p + ", 0)",
                                  "CLOSECOM(" + p + ")", "COM" + p + ": closed " + device};
    return trace.mid(trace.size() - sequence.size()) == sequence &&
           trace.count("CLOSECOM(" + p + ")") == 1;
}
