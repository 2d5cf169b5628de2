// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QProcess>
#include <QTest>

// Runs a program to its end on a display; its standard output, or empty if it failed (and then
// a warning says how, so that a failed click is never silent; a search may fail quietly).
enum class Failure { Warn, Quiet };
inline QString runOnDisplay(const QString &program, const QStringList &arguments,
                            const QString &display, Failure failure = Failure::Warn)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        if (failure == Failure::Quiet)
            return {};
        qWarning("%s %s on %s failed (%s, status %d): %s", qPrintable(program),
                 qPrintable(arguments.join(' ')), qPrintable(display),
                 qPrintable(process.errorString()), process.exitCode(),
                 process.readAllStandardError().constData());
        return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// Prints a failure's full story, which QVERIFY2 would cut short; returns its first line.
inline QString told(const QString &story)
{
    for (const QString &line : story.split('\n'))
        qInfo("%s", qPrintable(line));
    return story.section('\n', 0, 0) + " (the whole story above)";
}

// The state of a fixture's helper process and the end of its log, for a failure message.
inline QString describeProcess(const char *what, const QProcess &process, const QString &logFile)
{
    QString text = QString::fromLatin1(what) + ": ";
    if (process.state() != QProcess::NotRunning)
        text += QStringLiteral("running (pid %1)").arg(process.processId());
    else if (process.error() == QProcess::FailedToStart)
        text += QStringLiteral("failed to start (%1)").arg(process.errorString());
    else
        text += QStringLiteral("ended (%1 %2)")
                    .arg(process.exitStatus() == QProcess::CrashExit ? "signal" : "status")
                    .arg(process.exitCode());
    QFile log(logFile);
    if (log.open(QIODevice::ReadOnly)) {
        const QByteArray tail = log.readAll().right(2000).trimmed();
        text += tail.isEmpty() ? QStringLiteral(", its log empty")
                               : QStringLiteral(", its log:\n") + QString::fromLocal8Bit(tail);
    }
    return text + '\n';
}

// An X server for one test, on a display number it picks itself among the free ones, with a
// window manager (openbox) that maps and closes windows the way a desktop does.
//
// The server runs with -noreset: without it Xvfb resets whenever its last client leaves, and a
// client that connects during the reset is refused (the window manager, or one of the tests'
// short-lived xdotool runs, now and then, under load). The window manager counts as ready when
// it runs its --startup command, which it does only once it manages the screen: a poll of the
// server would itself be one more client coming and going.
class PrivateDisplay {
public:
    explicit PrivateDisplay(const QString &dir)
        : m_serverLog(dir + "/xvfb.log"), m_managerLog(dir + "/openbox.log")
    {
        const QString numberFile = dir + "/display";
        const QString readyFile = dir + "/window-manager-ready";
        m_server.setStandardErrorFile(m_serverLog);
        m_server.start("sh", {"-c",
                              "exec Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 800x600x24 "
                              "3>\"$0\"",
                              numberFile});
        QFile file(numberFile);
        const bool announced = QTest::qWaitFor(
            [&] {
                if (file.open(QIODevice::ReadOnly)) {
                    const QByteArray number = file.readAll().trimmed();
                    file.close();
                    if (!number.isEmpty())
                        m_name = ":" + QString::fromLatin1(number);
                }
                return !m_name.isEmpty() || m_server.state() == QProcess::NotRunning;
            },
            60000);
        if (!announced || m_name.isEmpty()) {
            m_failure = "Xvfb announced no display";
            return;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_name);
        env.insert("HOME", dir); // its settings, none of the machine's
        m_windowManager.setProcessEnvironment(env);
        m_windowManager.setStandardErrorFile(m_managerLog);
        m_windowManager.start("openbox",
                              {"--sm-disable", "--startup", "touch '" + readyFile + "'"});
        const bool ready = QTest::qWaitFor(
            [&] {
                return QFile::exists(readyFile) || m_windowManager.state() == QProcess::NotRunning;
            },
            60000);
        if (!ready || !QFile::exists(readyFile))
            m_failure = "openbox did not take over the screen";
    }
    ~PrivateDisplay()
    {
        m_windowManager.kill();
        m_windowManager.waitForFinished(5000);
        kill();
    }

    QString name() const { return m_name; }
    bool isReady() const { return m_failure.isEmpty(); }
    void kill()
    {
        m_server.kill();
        m_server.waitForFinished(5000);
    }

    // What a failure message needs: both processes' states and logs, and the window tree.
    QString diagnostics() const
    {
        QString text = m_failure.isEmpty() ? QString() : m_failure + " on " + m_name + '\n';
        text += describeProcess("Xvfb", m_server, m_serverLog);
        text += describeProcess("openbox", m_windowManager, m_managerLog);
        if (m_server.state() == QProcess::Running && !m_name.isEmpty())
            text += "window tree:\n" + runOnDisplay("xwininfo", {"-root", "-tree"}, m_name);
        return text;
    }

private:
    QString m_serverLog;
    QString m_managerLog;
    QProcess m_server;
    QProcess m_windowManager;
    QString m_name;
    QString m_failure;
};
