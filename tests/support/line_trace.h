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
