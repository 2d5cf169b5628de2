// SPDX-License-Identifier: MIT
// Every road out of the real program, seen from outside the process, as users run it: on a
// private X server of its own under a window manager, its port 1 a pseudo-terminal given modem
// lines by the modem shim (which logs every change of an output, from the program and from its
// guardian alike), with the program's own guardian and fatal-signal net. The line trace tells
// what the program asked of the routines; the shim's log tells where the lines ended, on a
// device that, like ftdi_sio, keeps a break standing through a close.
#include "support/line_trace.h"
#include "support/modem_log.h"
#include "support/panel_environment.h"
#include "support/private_display.h"
#include "support/pseudo_terminal.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
// glibc 2.36's header lacks the C++ linkage guard.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The real program on that display, port 1 on the pty; its line trace collected from its
// standard error. Every wait ends early when the program has gone, and a failed one says why.
class Panel {
public:
    Panel(const PrivateDisplay &display, const QString &dir, const QString &device)
        : m_displayFixture(display), m_display(display.name()), m_log(dir + "/modem.log")
    {
        QProcessEnvironment env = panelEnvironment();
        env.insert("DISPLAY", m_display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("QT_LOGGING_RULES", "kambulot.lines.debug=true");
        env.insert("XDG_RUNTIME_DIR", dir);
        env.insert("RS232_COM1", device);
        env.insert("RS232_COM2", dir + "/unplugged-adapter");
        env.insert("LD_PRELOAD", MODEM_SHIM);
        env.insert("KAMBULOT_MODEM_PTYS", device);
        env.insert("KAMBULOT_MODEM_LOG", dir + "/modem.log");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] {
            m_trace += QString::fromLocal8Bit(m_process.readAllStandardError());
        });
        m_process.start(KAMBULOT_EXECUTABLE);
        m_process.waitForStarted();
        m_pid = m_process.processId();
    }
    ~Panel()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
        // Through the descriptor taken while it was the program's child: never a process that
        // has since come to wear its number.
        if (m_guardianHandle >= 0) {
            ::pidfd_send_signal(m_guardianHandle, SIGKILL, nullptr, 0);
            ::close(m_guardianHandle);
        }
    }
    Panel(const Panel &) = delete;
    Panel &operator=(const Panel &) = delete;

    // Waits for what is awaited, for a minute at most, and not at all once the program is gone.
    template <typename Condition> bool waitFor(Condition condition)
    {
        return QTest::qWaitFor(
                   [&] { return condition() || m_process.state() == QProcess::NotRunning; },
                   60000) &&
               condition();
    }
    // Why a wait gave up: the program's state and its last words, the lines, the display.
    QString diagnostics()
    {
        QString text = describeProcess("the panel", m_process, {});
        const QString said = (m_trace += QString::fromLocal8Bit(m_process.readAllStandardError()));
        text += "its standard error, last lines:\n" + said.right(3000) + '\n';
        text += "modem log: " + m_log.records().join(", ") + '\n';
        return text + m_displayFixture.diagnostics();
    }

    bool waitForWindow()
    {
        return waitFor([this] {
            m_window = runOnDisplay("xdotool", {"search", "--onlyvisible", "--name", "^KAMBULOT$"},
                                    m_display, Failure::Quiet)
                           .section('\n', 0, 0);
            return !m_window.isEmpty();
        });
    }
    // Clicks at a point of the window's client area, in pixels.
    void click(QPoint at)
    {
        runOnDisplay("xdotool",
                     {"mousemove", "--window", m_window, QString::number(at.x()),
                      QString::number(at.y()), "click", "1"},
                     m_display);
    }
    // Types into the port selector, replacing its text, as a person would.
    void typePort(const QString &text)
    {
        click({46, 35});
        runOnDisplay("xdotool", {"key", "--clearmodifiers", "ctrl+a"}, m_display);
        runOnDisplay("xdotool", {"type", text}, m_display);
    }
    // Closes the window through the window manager, as its close box does.
    void closeBox()
    {
        runOnDisplay("wmctrl", {"-i", "-c", "0x" + QString::number(m_window.toULong(), 16)},
                     m_display);
    }
    // Kills the window's client from outside, as xkill does: its display connection ends.
    void killWindow() { runOnDisplay("xdotool", {"windowkill", m_window}, m_display); }
    QStringList trace()
    {
        m_trace += QString::fromLocal8Bit(m_process.readAllStandardError());
        return lineTrace(m_trace);
    }
    qint64 pid() const { return m_pid; }
    // The program's guardian, once it runs.
    qint64 guardian()
    {
        if (m_guardian > 0 || m_process.state() == QProcess::NotRunning)
            return m_guardian;
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(m_pid));
        if (!children.open(QIODevice::ReadOnly))
            return 0;
        const qint64 child = children.readAll().trimmed().split(' ').value(0).toLongLong();
        if (child <= 0)
            return 0;
        // Held by a descriptor first, then checked to be the program's child still: from then
        // on the number can't pass to another process unnoticed.
        const int handle = ::pidfd_open(pid_t(child), 0);
        if (handle < 0)
            return 0;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
        const QByteArray fields = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        const QList<QByteArray> afterName = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
        if (afterName.value(1).toLongLong() != m_pid) {
            ::close(handle);
            return 0;
        }
        m_guardianHandle = handle;
        m_guardian = child;
        return m_guardian;
    }
    const ModemLog &log() const { return m_log; }

    // Opens port 1 and switches all three relays on, as a person would.
    bool openWithRelaysOn()
    {
        click({56, 188});
        if (!waitFor([this] { return trace().contains("OPENCOM(1, 1200, 0, 8, 0, 1000, 1) = 1"); }))
            return false;
        for (const QPoint relay : {QPoint{138, 86}, QPoint{234, 88}, QPoint{330, 88}})
            click(relay);
        return waitFor([this] { return m_log.levels() == ModemLog::allOn(); }) &&
               waitFor([this] { return guardian() > 0; });
    }

    QProcess m_process;

private:
    const PrivateDisplay &m_displayFixture;
    QString m_display;
    QString m_window;
    QString m_trace;
    ModemLog m_log;
    qint64 m_pid = 0;
    qint64 m_guardian = 0;
    int m_guardianHandle = -1;
};

constexpr QPoint kExitButton{332, 204};
const QStringList kCleared = {"TXD off", "DTR off", "RTS off"};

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

// Sends SIGTERM to the process as fast as a child process can, thousands of times, until it is
// gone (or a bound is reached). Returns the child, to be waited for. Through a process
// descriptor, so the burst can't reach whatever process gets the number next.
pid_t sigtermBurst(qint64 target)
{
    const int handle = ::pidfd_open(pid_t(target), 0);
    if (handle < 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        for (int sent = 0; sent < 200000 && ::pidfd_send_signal(handle, SIGTERM, nullptr, 0) == 0;
             ++sent) {
        }
        ::_exit(0);
    }
    ::close(handle);
    return child;
}

// Takes one road out of the running panel.
void takeRoad(Panel &panel, PrivateDisplay &display, const QString &road, int signalNumber)
{
    if (road == "button") {
        panel.click(kExitButton);
    } else if (road == "close box") {
        panel.closeBox();
    } else if (road == "display lost") {
        display.kill();
    } else if (road == "window killed") {
        panel.killWindow();
    } else if (road == "burst") {
        const pid_t burst = sigtermBurst(panel.pid());
        QVERIFY(burst > 0);
        QVERIFY2(panel.m_process.waitForFinished(60000), qPrintable(told(panel.diagnostics())));
        ::waitpid(burst, nullptr, 0);
    } else {
        QVERIFY(signalNumber == SIGKILL || catches(panel.pid(), signalNumber));
        ::kill(pid_t(panel.pid()), signalNumber);
    }
}

} // namespace

class TestRoadsOut : public QObject {
    Q_OBJECT

private slots:
    void roads_data();
    void roads();
    void portGivenUpEarlierIsLetGo_data();
    void portGivenUpEarlierIsLetGo();
};

void TestRoadsOut::roads_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<int>("signalNumber"); // sent to the program, or 0
    QTest::addColumn<QString>("ending");   // "status 0", "nonzero status", "crash" or "killed"

    QTest::newRow("Ukončit program") << "button" << 0 << "status 0";
    QTest::newRow("close box") << "close box" << 0 << "status 0";
    QTest::newRow("SIGTERM") << "signal" << int(SIGTERM) << "status 0";
    QTest::newRow("SIGINT") << "signal" << int(SIGINT) << "status 0";
    QTest::newRow("SIGHUP") << "signal" << int(SIGHUP) << "status 0";
    QTest::newRow("SIGQUIT") << "signal" << int(SIGQUIT) << "status 0";
    QTest::newRow("a burst of SIGTERM") << "burst" << int(SIGTERM) << "status 0";
    QTest::newRow("X server gone") << "display lost" << 0 << "nonzero status";
    QTest::newRow("window killed from outside") << "window killed" << 0 << "nonzero status";
    for (const int fatal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        QTest::addRow("%s", sigabbrev_np(fatal)) << "signal" << fatal << "crash";
    QTest::newRow("SIGKILL") << "signal" << int(SIGKILL) << "killed";
}

void TestRoadsOut::roads()
{
    QFETCH(QString, road);
    QFETCH(int, signalNumber);
    QFETCH(QString, ending);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    PrivateDisplay display(dir.path());
    QVERIFY2(display.isReady(), qPrintable(told(display.diagnostics())));
    Panel panel(display, dir.path(), pty.slavePath());
    QVERIFY2(panel.waitForWindow(), qPrintable(told(panel.diagnostics())));
    QVERIFY2(panel.openWithRelaysOn(), qPrintable(told(panel.diagnostics())));

    takeRoad(panel, display, road, signalNumber);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(panel.m_process.state() == QProcess::NotRunning ||
                 panel.m_process.waitForFinished(60000),
             qPrintable(told(panel.diagnostics())));
    // However it ended, nothing is left on: the device keeps what it was last given.
    QTRY_COMPARE_WITH_TIMEOUT(panel.log().levels(), ModemLog::allOff(), 60000);

    const QStringList trace = panel.trace();
    if (ending == "crash") {
        // The fatal-signal net itself cleared the lines, and the crash is still a crash.
        QCOMPARE(panel.m_process.exitStatus(), QProcess::CrashExit);
        QVERIFY(!trace.contains("CLOSECOM(1)"));
        QCOMPARE(panel.log().by(panel.pid()).mid(panel.log().by(panel.pid()).size() - 3), kCleared);
        return;
    }
    if (ending == "killed") {
        // Nothing in the program ran: its guardian cleared the lines.
        QCOMPARE(panel.m_process.exitStatus(), QProcess::CrashExit);
        QTRY_COMPARE_WITH_TIMEOUT(panel.log().by(panel.guardian()), kCleared, 60000);
        return;
    }
    QCOMPARE(panel.m_process.exitStatus(), QProcess::NormalExit);
    if (ending == "status 0")
        QCOMPARE(panel.m_process.exitCode(), 0);
    else
        QVERIFY(panel.m_process.exitCode() != 0);
    QVERIFY2(endsWithOneCloseSequence(trace, 1, pty.slavePath()), qPrintable(trace.join('\n')));
    if (ending == "status 0") // a goodbye: the guardian let go untouched
        QCOMPARE(panel.log().by(panel.guardian()), QStringList());
}

void TestRoadsOut::portGivenUpEarlierIsLetGo_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("Ukončit program") << "button" << 0;
    QTest::newRow("close box") << "close box" << 0;
    QTest::newRow("SIGTERM") << "signal" << int(SIGTERM);
}

void TestRoadsOut::portGivenUpEarlierIsLetGo()
{
    // Port 1 open with every relay on, then "Otevřít COM" for port 2, whose adapter isn't
    // plugged in: the open fails, the panel addresses no port any more, and must not call the
    // routines for port 1 again. The library still lets go of port 1 with every output off as
    // the program ends.
    QFETCH(QString, road);
    QFETCH(int, signalNumber);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    PrivateDisplay display(dir.path());
    QVERIFY2(display.isReady(), qPrintable(told(display.diagnostics())));
    Panel panel(display, dir.path(), pty.slavePath());
    QVERIFY2(panel.waitForWindow(), qPrintable(told(panel.diagnostics())));
    QVERIFY2(panel.openWithRelaysOn(), qPrintable(told(panel.diagnostics())));
    panel.typePort("2");
    panel.click({56, 188});
    QVERIFY2(panel.waitFor([&] {
        return !panel.trace().filter("OPENCOM(2, 1200, 0, 8, 0, 1000, 1) = 0").isEmpty();
    }),
             qPrintable(told(panel.diagnostics())));

    takeRoad(panel, display, road, signalNumber);
    QVERIFY2(panel.m_process.state() == QProcess::NotRunning ||
                 panel.m_process.waitForFinished(60000),
             qPrintable(told(panel.diagnostics())));
    QCOMPARE(panel.m_process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(panel.m_process.exitCode(), 0);

    const QStringList trace = panel.trace();
    const QStringList after =
        trace.mid(trace.indexOf(QRegularExpression(R"(OPENCOM\(2, .*\) = 0: .*)")));
    const QRegularExpression callForPort1(R"(^[A-Z]+\(1[,)])");
    QCOMPARE(after.filter(callForPort1), QStringList());
    QVERIFY(after.contains("CLOSECOM(0)"));
    QVERIFY(after.contains("COM1: closed " + pty.slavePath()));
    QCOMPARE(panel.log().levels(), ModemLog::allOff());
    QCOMPARE(panel.log().by(panel.guardian()), QStringList());
}

QTEST_GUILESS_MAIN(TestRoadsOut)
#include "tst_roads_out.moc"
