// SPDX-License-Identifier: MIT
// Every road out of the real program, and the fatal-signal net, seen from outside the process:
// the program runs on a private X server of its own with every port on the loopback plug, and
// its line trace tells what it did to the lines on the way out.
#include "support/line_trace.h"
#include "support/process_files.h"
#include "support/pseudo_terminal.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Runs a program to its end and gives its standard output.
QString run(const QString &program, const QStringList &arguments, const QString &display)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(20000))
        return {};
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// An X server for one test, on a display number it picks itself among the free ones.
class PrivateDisplay {
public:
    explicit PrivateDisplay(const QString &dir)
    {
        const QString numberFile = dir + "/display";
        m_server.start("sh", {"-c",
                              "exec Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 "
                              "3>\"$0\" 2>/dev/null",
                              numberFile});
        m_server.waitForStarted();
        QFile file(numberFile);
        for (int i = 0; i < 200 && m_name.isEmpty(); ++i) {
            QTest::qWait(50);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray number = file.readAll().trimmed();
                if (!number.isEmpty())
                    m_name = ":" + QString::fromLatin1(number);
                file.close();
            }
        }
    }
    ~PrivateDisplay() { kill(); }

    QString name() const { return m_name; }
    void kill()
    {
        m_server.kill();
        m_server.waitForFinished(5000);
    }

private:
    QProcess m_server;
    QString m_name;
};

// The real program on that display, its line trace collected from its standard error.
class Panel {
public:
    Panel(const PrivateDisplay &display, const QString &runtimeDir) : m_display(display.name())
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", m_display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("QT_LOGGING_RULES", "kambulot.lines.debug=true");
        env.insert("XDG_RUNTIME_DIR", runtimeDir);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] {
            m_trace += QString::fromLocal8Bit(m_process.readAllStandardError());
        });
        m_process.start(KAMBULOT_EXECUTABLE);
    }

    bool waitForWindow()
    {
        m_window =
            run("xdotool", {"search", "--sync", "--onlyvisible", "--name", "KAMBULOT"}, m_display)
                .section('\n', 0, 0);
        return !m_window.isEmpty();
    }
    // Clicks at a point of the window's client area, in pixels.
    void click(int x, int y)
    {
        run("xdotool",
            {"mousemove", "--window", m_window, QString::number(x), QString::number(y), "click",
             "1"},
            m_display);
    }
    // Asks the window to close, as its close box does through a window manager.
    void closeBox() { run(CLOSE_BOX, {m_window}, m_display); }
    // Kills the window's client from outside, as xkill does: its display connection ends.
    void killWindow() { run("xdotool", {"windowkill", m_window}, m_display); }
    QStringList trace()
    {
        m_trace += QString::fromLocal8Bit(m_process.readAllStandardError());
        return lineTrace(m_trace);
    }

    QProcess m_process;

private:
    QString m_display;
    QString m_window;
    QString m_trace;
};

// Where the controls are, in pixels of the window's client area.
constexpr QPoint kOpenButton{56, 188};
constexpr QPoint kExitButton{332, 204};
constexpr QPoint kRelayA{138, 86};

// The line holder (a stand-in for the panel, holding a pty as its port with the lines on),
// optionally under strace, which then writes one file per process: <traces>.<pid>. Its first
// line says "ready <pid> <guardian pid>".
struct Holder {
    Holder(const QStringList &arguments, const QString &traces = {})
    {
        if (traces.isEmpty())
            process.start(LINE_HOLDER, arguments);
        else
            process.start("strace",
                          QStringList{"-ff", "-e", "trace=ioctl,close", "-o", traces, LINE_HOLDER} +
                              arguments);
    }
    // Whatever became of the test, no holder outlives it (under strace, killing the process
    // started would leave the holder running).
    ~Holder()
    {
        if (pid > 0)
            ::kill(pid_t(pid), SIGKILL);
        process.kill();
        process.waitForFinished(5000);
    }
    static QString traceOf(const QString &traces, qint64 pid)
    {
        QFile file(traces + "." + QString::number(pid));
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }
    // Waits for the next line the holder prints; its pid and the guardian's follow the word.
    bool waitFor(const QString &word)
    {
        if (!QTest::qWaitFor([this] { return process.canReadLine(); }, 20000))
            return false;
        const QStringList fields = QString::fromLocal8Bit(process.readLine()).split(' ');
        if (fields.value(0) != word || fields.size() < 3)
            return false;
        pid = fields[1].toLongLong();
        guardianPid = fields[2].trimmed().toLongLong();
        return true;
    }

    QProcess process;
    qint64 pid = 0;
    qint64 guardianPid = 0;
};

// Whether the process has a handler installed for the signal (its SigCgt mask).
bool catches(qint64 pid, int signalNumber)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signalNumber - 1)) & 1;
    }
    return false;
}

} // namespace

class TestRoadsOut : public QObject {
    Q_OBJECT

private slots:
    void roads_data();
    void roads();
    void fatalSignalClearsTheLines_data();
    void fatalSignalClearsTheLines();
    void guardianClearsTheLinesAfterAKill();
    void guardianLetsGoAtClose();
};

void TestRoadsOut::roads_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<int>("signalNumber"); // sent to the program, or 0
    QTest::addColumn<QString>("ending");   // "status 0", "nonzero status" or "crash"

    QTest::newRow("Ukončit program") << "button" << 0 << "status 0";
    QTest::newRow("close box") << "close box" << 0 << "status 0";
    QTest::newRow("SIGTERM") << "signal" << int(SIGTERM) << "status 0";
    QTest::newRow("SIGINT") << "signal" << int(SIGINT) << "status 0";
    QTest::newRow("SIGHUP") << "signal" << int(SIGHUP) << "status 0";
    QTest::newRow("SIGQUIT") << "signal" << int(SIGQUIT) << "status 0";
    QTest::newRow("X server gone") << "display lost" << 0 << "nonzero status";
    QTest::newRow("window killed from outside") << "window killed" << 0 << "nonzero status";
    QTest::newRow("SIGABRT") << "signal" << int(SIGABRT) << "crash";
    QTest::newRow("SIGSEGV") << "signal" << int(SIGSEGV) << "crash";
}

void TestRoadsOut::roads()
{
    QFETCH(QString, road);
    QFETCH(int, signalNumber);
    QFETCH(QString, ending);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PrivateDisplay display(dir.path());
    QVERIFY2(!display.name().isEmpty(), "Xvfb did not start");
    Panel panel(display, dir.path());
    QVERIFY(panel.waitForWindow());

    // Port 1 open and relay A on: something to switch off.
    panel.click(kOpenButton.x(), kOpenButton.y());
    QTRY_VERIFY_WITH_TIMEOUT(panel.trace().contains("OPENCOM(1, 1200, 0, 8, 0, 1000, 1) = 1"),
                             10000);
    panel.click(kRelayA.x(), kRelayA.y());
    QTRY_VERIFY_WITH_TIMEOUT(panel.trace().contains("DTR(1, 1)"), 5000);

    if (road == "button") {
        panel.click(kExitButton.x(), kExitButton.y());
    } else if (road == "display lost") {
        display.kill();
    } else if (road == "close box") {
        // Under the sanitizers a synthetic close request is now and then not acted upon (the
        // program ticks on, untouched); a person would click again, and so does this test.
        for (int clicks = 0; clicks < 3 && !panel.m_process.waitForFinished(clicks ? 3000 : 0);
             ++clicks)
            panel.closeBox();
    } else if (road == "window killed") {
        panel.killWindow();
    } else {
        QVERIFY(catches(panel.m_process.processId(), signalNumber));
        ::kill(pid_t(panel.m_process.processId()), signalNumber);
    }
    QVERIFY(panel.m_process.state() == QProcess::NotRunning ||
            panel.m_process.waitForFinished(10000));

    const QStringList trace = panel.trace();
    if (ending == "crash") {
        QCOMPARE(panel.m_process.exitStatus(), QProcess::CrashExit);
        QVERIFY(!trace.contains("CLOSECOM(1)")); // the fatal-signal net acts instead
        return;
    }
    QCOMPARE(panel.m_process.exitStatus(), QProcess::NormalExit);
    if (ending == "status 0")
        QCOMPARE(panel.m_process.exitCode(), 0);
    else
        QVERIFY(panel.m_process.exitCode() != 0);
    // The sequence ends the trace, once: all three outputs off, then the port closed.
    const QStringList sequence = {"DTR(1, 0)", "RTS(1, 0)", "TXD(1, 0)", "CLOSECOM(1)",
                                  "COM1: closed loopback"};
    QCOMPARE(trace.mid(trace.size() - sequence.size()), sequence);
    QCOMPARE(trace.count("CLOSECOM(1)"), 1);
}

void TestRoadsOut::fatalSignalClearsTheLines_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGSEGV") << int(SIGSEGV);
    QTest::newRow("SIGBUS") << int(SIGBUS);
    QTest::newRow("SIGFPE") << int(SIGFPE);
    QTest::newRow("SIGILL") << int(SIGILL);
    QTest::newRow("SIGABRT") << int(SIGABRT);
}

void TestRoadsOut::fatalSignalClearsTheLines()
{
    QFETCH(int, signalNumber);

    // A process holding a pseudo-terminal as its port, lines on, under strace.
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    QTemporaryDir dir;
    const QString traces = dir.filePath("ioctl");
    Holder holder({pty.slavePath()}, traces);
    QVERIFY(holder.waitFor("ready"));
    ::kill(pid_t(holder.pid), signalNumber);
    QVERIFY(holder.process.waitForFinished(10000));
    QCOMPARE(holder.process.exitStatus(), QProcess::CrashExit); // still reported as a crash

    const QString trace = Holder::traceOf(traces, holder.pid);
    // The descriptor the break was set on, then what happened after the signal arrived.
    const QRegularExpressionMatch breakOn =
        QRegularExpression(R"(ioctl\((\d+), TIOCSBRK)").match(trace);
    QVERIFY2(breakOn.hasMatch(), qPrintable(trace));
    const QString fd = breakOn.captured(1);
    const qsizetype arrived = trace.indexOf(QRegularExpression("--- SIG"));
    QVERIFY2(arrived > 0, qPrintable(trace));
    const QString after = trace.mid(arrived);
    const qsizetype breakOff = after.indexOf("ioctl(" + fd + ", TIOCCBRK");
    const qsizetype linesOff = after.indexOf("ioctl(" + fd + ", TIOCMBIC, [TIOCM_DTR|TIOCM_RTS]");
    const qsizetype killed = after.indexOf("+++ killed by");
    QVERIFY2(breakOff > 0 && linesOff > 0, qPrintable(after));
    QVERIFY2(killed > breakOff && killed > linesOff, qPrintable(after));
}

void TestRoadsOut::guardianClearsTheLinesAfterAKill()
{
    // kill -9 reaches no handler: the guardian, holding a duplicate, clears the lines.
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    QTemporaryDir dir;
    const QString traces = dir.filePath("guardian");
    Holder holder({"--guardian", KAMBULOT_GUARDIAN, pty.slavePath()}, traces);
    QVERIFY(holder.waitFor("ready"));
    QVERIFY(holder.guardianPid > 0);
    QTRY_VERIFY(
        processHolds(holder.guardianPid, pty.slavePath())); // the guardian got its duplicate
    ::kill(pid_t(holder.pid), SIGKILL);
    QVERIFY(holder.process.waitForFinished(10000)); // strace ends when the guardian has
    QVERIFY(Holder::traceOf(traces, holder.pid).contains("+++ killed by SIGKILL"));

    // The guardian acts only once the holder is gone.
    const QStringList guardian =
        Holder::traceOf(traces, holder.guardianPid).split('\n', Qt::SkipEmptyParts);
    const QRegularExpression breakOff(R"(^ioctl\((\d+), TIOCCBRK\))");
    const auto found = std::find_if(guardian.begin(), guardian.end(), [&](const QString &call) {
        return breakOff.match(call).hasMatch();
    });
    QVERIFY2(found != guardian.end(), qPrintable(guardian.join('\n')));
    const QString fd = breakOff.match(*found).captured(1);
    const QStringList expected = {"ioctl(" + fd + ", TIOCCBRK)",
                                  "ioctl(" + fd + ", TIOCMBIC, [TIOCM_DTR|TIOCM_RTS])",
                                  "close(" + fd + ")"};
    QStringList seen;
    for (auto call = found; call != guardian.end() && seen.size() < 3; ++call)
        seen << call->section(" = ", 0, 0).trimmed();
    QCOMPARE(seen, expected);
}

void TestRoadsOut::guardianLetsGoAtClose()
{
    // After CLOSECOM the guardian holds nothing: the device really closes with the program's.
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    Holder holder({"--guardian", KAMBULOT_GUARDIAN, "--close", pty.slavePath()});
    QVERIFY(holder.waitFor("ready"));
    QVERIFY(holder.guardianPid > 0);
    QTRY_VERIFY(processHolds(holder.guardianPid, pty.slavePath()));
    holder.process.write("\n");
    QVERIFY(holder.waitFor("closed"));
    QVERIFY(!processHolds(holder.guardianPid, pty.slavePath()));
    QVERIFY(!processHolds(holder.pid, pty.slavePath()));
    holder.process.kill();
    holder.process.waitForFinished(10000);
}

QTEST_GUILESS_MAIN(TestRoadsOut)
#include "tst_roads_out.moc"
