// SPDX-License-Identifier: MIT
#include "display_opening.h"

#include <QList>
#include <QMessageLogContext>

#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <utility>

namespace {

// A message and its context (which can't be copied); the context's strings are the toolkit's
// literals, which outlive this.
struct Held {
    QtMsgType type;
    const char *file;
    int line;
    const char *function;
    const char *category;
    QString message;
};

QtMessageHandler s_before = nullptr;
QList<Held> *s_held = nullptr;
QByteArray s_refusal;

void holdMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        s_held->append(
            {type, context.file, context.line, context.function, context.category, message});
        return;
    }
    // Nothing is open yet (no port, no guardian): the program can end here, as it would have,
    // but in one line and without a core dump.
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, s_refusal.constData(), size_t(s_refusal.size()));
    ::_exit(1);
}

} // namespace

DisplayOpening::DisplayOpening(const QString &program, int argc, char *argv[])
{
    s_held = new QList<Held>;
    s_refusal =
        (program + QStringLiteral(": can't open display \"%1\"\n").arg(displayName(argc, argv)))
            .toLocal8Bit();
    s_before = qInstallMessageHandler(holdMessage);
}

DisplayOpening::~DisplayOpening()
{
    qInstallMessageHandler(s_before);
    for (const Held &held : *s_held) {
        const QMessageLogContext context(held.file, held.line, held.function, held.category);
        if (s_before)
            s_before(held.type, context, held.message);
    }
    delete std::exchange(s_held, nullptr);
}

QString DisplayOpening::displayName(int argc, char *argv[])
{
    // Named on the command line: -display NAME (X), -platform NAME.
    QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i) {
        const char *option = argv[i] + (std::strncmp(argv[i], "--", 2) == 0 ? 1 : 0);
        if (std::strcmp(option, "-display") == 0)
            return QString::fromLocal8Bit(argv[i + 1]);
        if (std::strcmp(option, "-platform") == 0)
            platform = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (platform.startsWith(QLatin1String("wayland")) ||
        (platform.isEmpty() && qEnvironmentVariableIsEmpty("DISPLAY")))
        return qEnvironmentVariable("WAYLAND_DISPLAY", QStringLiteral("wayland-0"));
    if (platform.isEmpty() || platform.startsWith(QLatin1String("xcb")))
        return qEnvironmentVariable("DISPLAY");
    return platform;
}
