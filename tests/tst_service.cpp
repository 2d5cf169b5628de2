// SPDX-License-Identifier: MIT
// kambulotd end to end, as systemd runs it: a notification socket of the test's own (with a
// watchdog), a private broker, and port 1 a pseudo-terminal given modem lines by the modem shim,
// which logs where the lines go.
#include "support/line_trace.h"
#include "support/modem_log.h"
#include "support/mqtt_broker.h"
#include "support/notify_socket.h"
#include "support/panel_environment.h"
#include "support/pseudo_terminal.h"

#include "serial_lock.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr const char *kId = "cupboard";

QString topic(const QString &path)
{
    return QStringLiteral("kambulot/%1/%2").arg(kId, path);
}

// The service's environment: port 1 the pty, given modem lines by the shim, which logs into dir.
QProcessEnvironment onModemPty(const PseudoTerminal &pty, const QTemporaryDir &dir)
{
    QProcessEnvironment env = panelEnvironment();
    env.insert("RS232_COM1", pty.slavePath());
    env.insert("LD_PRELOAD", MODEM_SHIM);
    env.insert("KAMBULOT_MODEM_PTYS", pty.slavePath());
    env.insert("KAMBULOT_MODEM_LOG", dir.filePath("modem.log"));
    return env;
}

// Whether the process is stopped (SIGSTOP) by now.
bool isStopped(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray fields = stat.readAll();
    return fields.mid(fields.lastIndexOf(')') + 2, 1) == "T";
}

} // namespace

class TestService : public QObject {
    Q_OBJECT

private slots:
    void runsAsAService();
    void releaseAfterAKilledUnit();
    void logThatTakesNothing();
    void systemdThatTakesNothing();
    void pressWhileTheAdapterIsAbsent_data();
    void pressWhileTheAdapterIsAbsent();
    void releaseAsTheUnitRunsIt_data();
    void releaseAsTheUnitRunsIt();
    void commandLine();
};

void TestService::runsAsAService()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    NotifySocket notify(dir.filePath("notify"));
    QVERIFY(notify.isValid());
    Broker broker(dir.path());
    QVERIFY2(broker.isRunning(), qPrintable(broker.log()));
    BrokerClient client(broker.port());
    QVERIFY2(QTest::qWaitFor([&] { return client.connectAndListen(); }, 20000),
             qPrintable(broker.log()));

    QString said; // before the process: its end may still bring words
    QProcess service;
    QProcessEnvironment env = onModemPty(pty, dir);
    env.insert("NOTIFY_SOCKET", notify.path());
    env.insert("WATCHDOG_USEC", "3000000");
    env.insert("QT_LOGGING_RULES", "kambulot.lines.debug=true");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    service.setProcessEnvironment(env);
    const auto hear = [&] { said += QString::fromLocal8Bit(service.readAllStandardError()); };
    QObject::connect(&service, &QProcess::readyReadStandardError, hear);
    // Whether it has said this by now (waiting for it, while it runs).
    const auto says = [&](const QString &line) {
        return QTest::qWaitFor(
                   [&] {
                       hear();
                       return said.contains(line) || service.state() != QProcess::Running;
                   },
                   60000) &&
               said.contains(line);
    };
    service.start(KAMBULOTD_EXECUTABLE,
                  {"--mqtt", QStringLiteral("mqtt://localhost:%1").arg(broker.port()), "--mqtt-id",
                   kId, "--baud", "9600"});
    QVERIFY2(service.waitForStarted(), qPrintable(service.errorString()));
    const qint64 pid = service.processId();
    const auto alive = [&] { return service.state() == QProcess::Running; };
    const auto why = [&] {
        return QStringLiteral("service %1; its log:\n%2\nnotified: %3")
            .arg(alive() ? "running" : "ended")
            .arg(said.right(3000))
            .arg(notify.messages().join(" | "));
    };

    // Ready once the port was tried and the doors are up; the status says where it stands.
    QVERIFY2(QTest::qWaitFor([&] { return notify.count("READY=1") == 1 || !alive(); }, 60000) &&
                 alive(),
             qPrintable(why()));
    QVERIFY2(notify.messages().filter("STATUS=COM OPEN on " + pty.slavePath()).size() > 0,
             qPrintable(why()));
    QVERIFY2(says("kambulotd: port 1 opened on " + pty.slavePath()), qPrintable(why()));
    QVERIFY(lineTrace(said).contains("OPENCOM(1, 9600, 0, 8, 0, 1000, 1) = 1"));

    // No GUI library in the process.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    for (const char *library : {"libQt6Gui", "libQt6Widgets", "libxcb", "libX11", "libwayland"})
        QVERIFY2(!mapped.contains(library), library);

    // The tick feeds the watchdog.
    QVERIFY2(QTest::qWaitFor([&] { return notify.count("WATCHDOG=1") >= 2 || !alive(); }, 60000) &&
                 alive(),
             qPrintable(why()));

    // Relay A over MQTT reaches DTR, and the log says who switched it.
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("status")), QByteArray("COM OPEN"), 20000);
    // The reason has a topic of its own: here, that the outputs are guarded.
    QVERIFY2(client.payload(topic("status/reason")).contains("guarded"),
             client.payload(topic("status/reason")).constData());
    client.publish(topic("relay/a/set"), "ON");
    const ModemLog log(dir.filePath("modem.log"));
    QVERIFY2(QTest::qWaitFor([&] { return log.levels().value("DTR") == "on" || !alive(); }, 60000),
             qPrintable(why()));
    QVERIFY2(says("kambulotd: relay A switched on by MQTT"), qPrintable(why()));

    // A flood of commands is a few lines, not a line a command: the rest of each second summed.
    QList<QByteArray> commands;
    for (int i = 0; i < 201; ++i)
        commands << (i % 2 ? "OFF" : "ON");
    BrokerClient flooder(broker.port());
    QVERIFY(flooder.connect());
    flooder.flood(topic("relay/b/set"), commands);
    QVERIFY2(QTest::qWaitFor([&] { return client.payload(topic("relay/b/state")) == "ON"; }, 60000),
             qPrintable(why()));
    QVERIFY2(says("more times within a second, the last by MQTT"), qPrintable(why()));
    QVERIFY2(said.count("relay B switched") <= 10, qPrintable(why()));

    // A stopped tick stops the pings (systemd's watchdog would then end the service).
    QVERIFY(::kill(pid_t(pid), SIGSTOP) == 0);
    QVERIFY(QTest::qWaitFor([&] { return isStopped(pid); }, 60000));
    const qsizetype pings = notify.count("WATCHDOG=1");
    QTest::qWait(2500);
    QCOMPARE(notify.count("WATCHDOG=1"), pings);
    QVERIFY(::kill(pid_t(pid), SIGCONT) == 0);
    QVERIFY2(QTest::qWaitFor([&] { return notify.count("WATCHDOG=1") > pings || !alive(); }, 60000),
             qPrintable(why()));

    // A guardian that dies is started again, and the log says both.
    const qint64 guardian = QRegularExpression("guardian started \\(process (\\d+)\\)")
                                .match(said)
                                .captured(1)
                                .toLongLong();
    QVERIFY2(guardian > 0, qPrintable(why()));
    QVERIFY(::kill(pid_t(guardian), SIGKILL) == 0);
    QVERIFY2(says(QStringLiteral("guardian lost (process %1)").arg(guardian)), qPrintable(why()));
    QVERIFY2(says("guardian restarted (process "), qPrintable(why()));

    // SIGTERM: the close sequence, offline on the broker, and systemd told it is stopping.
    service.terminate();
    QVERIFY2(service.waitForFinished(60000), qPrintable(why()));
    said += QString::fromLocal8Bit(service.readAllStandardError());
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
    const QStringList trace = lineTrace(said);
    QVERIFY2(endsWithOneCloseSequence(trace, 1, pty.slavePath()), qPrintable(trace.join('\n')));
    QCOMPARE(log.levels(), ModemLog::allOff());
    QVERIFY2(notify.count("STOPPING=1") == 1, qPrintable(why()));
    QVERIFY2(says("kambulotd: stopping on TERM"), qPrintable(why()));
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("availability")), QByteArray("offline"), 20000);
}

void TestService::releaseAfterAKilledUnit()
{
    // systemctl kill -s KILL: the service and its guardian die at once, and on an adapter that
    // keeps a break through a close (the shim does, like ftdi_sio) relay C would stay on. The
    // unit's ExecStopPost= step then clears the lines; after a clean end it touches nothing.
    QTemporaryDir dir;
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    Broker broker(dir.path());
    QVERIFY2(broker.isRunning(), qPrintable(broker.log()));
    BrokerClient client(broker.port());
    QVERIFY2(QTest::qWaitFor([&] { return client.connectAndListen(); }, 20000),
             qPrintable(broker.log()));
    const QProcessEnvironment env = onModemPty(pty, dir);
    QProcess service;
    service.setProcessEnvironment(env);
    service.start(
        KAMBULOTD_EXECUTABLE,
        {"--mqtt", QStringLiteral("mqtt://localhost:%1").arg(broker.port()), "--mqtt-id", kId});
    QVERIFY(service.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("status")), QByteArray("COM OPEN"), 60000);
    for (const char *relay : {"a", "b", "c"})
        client.publish(topic(QStringLiteral("relay/%1/set").arg(relay)), "ON");
    const ModemLog log(dir.filePath("modem.log"));
    QTRY_COMPARE_WITH_TIMEOUT(log.levels(), ModemLog::allOn(), 60000);

    // The whole unit killed: the guardian first, so that it can't act.
    const qint64 pid = service.processId();
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    QVERIFY(children.open(QIODevice::ReadOnly));
    const qint64 guardian = children.readAll().trimmed().split(' ').value(0).toLongLong();
    QVERIFY(guardian > 0);
    QVERIFY(::kill(pid_t(guardian), SIGKILL) == 0);
    QVERIFY(::kill(pid_t(pid), SIGKILL) == 0);
    QVERIFY(service.waitForFinished(60000));
    QCOMPARE(log.levels(), ModemLog::allOn());
    // Its lock file stays behind, naming the dead process.
    const LockHolder left = readSerialLock(pty.slavePath().toStdString()).holder;
    QVERIFY(!left.lockFile.empty());
    QCOMPARE(left.pid, long(pid));
    QVERIFY(!left.alive);

    const auto release = [&](const QString &result) {
        QProcess step;
        QProcessEnvironment stepEnv = env;
        stepEnv.insert("SERVICE_RESULT", result);
        step.setProcessEnvironment(stepEnv);
        step.start(KAMBULOTD_EXECUTABLE, {"--release-lines", "--port", "1"});
        return step.waitForFinished(60000) && step.exitStatus() == QProcess::NormalExit &&
               step.exitCode() == 0;
    };
    QVERIFY(release("success")); // it ended by its close sequence: nothing to do
    QCOMPARE(log.levels(), ModemLog::allOn());
    QVERIFY(release("signal"));
    QCOMPARE(log.levels(), ModemLog::allOff());
    // The next start may run as another user, who couldn't remove it: the step does.
    const QString lockFile = QString::fromStdString(left.lockFile);
    QVERIFY(!QFile::exists(lockFile));

    // A lock whose process runs is never touched.
    QFile live(lockFile);
    QVERIFY(live.open(QIODevice::WriteOnly));
    live.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n');
    live.close();
    QVERIFY(release("signal"));
    QVERIFY(QFile::exists(lockFile));
    QVERIFY(live.remove());
}

void TestService::logThatTakesNothing()
{
    // Standard error a pipe that nobody reads (a journald that stalls), full from the start (and
    // the line trace on), then a flood of commands. The tick must go on feeding the
    // watchdog, and SIGTERM must end the service through its close sequence while the pipe
    // is still full: nothing that ticks or ends waits on the log.
    QTemporaryDir dir;
    PseudoTerminal pty;
    QVERIFY(dir.isValid() && pty.isValid());
    NotifySocket notify(dir.filePath("notify"));
    QVERIFY(notify.isValid());
    Broker broker(dir.path());
    QVERIFY2(broker.isRunning(), qPrintable(broker.log()));
    BrokerClient client(broker.port());
    QVERIFY2(QTest::qWaitFor([&] { return client.connectAndListen(); }, 20000),
             qPrintable(broker.log()));
    int log[2];
    QVERIFY(::pipe2(log, O_CLOEXEC) == 0);
    const int pipeSize = ::fcntl(log[0], F_SETPIPE_SZ, 4096);
    QVERIFY(pipeSize > 0);
    // Full before the service says a word.
    QVERIFY(::fcntl(log[1], F_SETFL, O_NONBLOCK) == 0);
    const QByteArray filler(256, '.');
    while (::write(log[1], filler.constData(), size_t(filler.size())) > 0) {
    }
    QVERIFY(errno == EAGAIN && ::fcntl(log[1], F_SETFL, 0) == 0);

    QProcess service;
    QProcessEnvironment env = onModemPty(pty, dir);
    env.insert("NOTIFY_SOCKET", notify.path());
    env.insert("WATCHDOG_USEC", "3000000");
    env.insert("QT_LOGGING_RULES", "kambulot.lines.debug=true");
    service.setProcessEnvironment(env);
    service.setChildProcessModifier([writeEnd = log[1]] { ::dup2(writeEnd, STDERR_FILENO); });
    service.start(
        KAMBULOTD_EXECUTABLE,
        {"--mqtt", QStringLiteral("mqtt://localhost:%1").arg(broker.port()), "--mqtt-id", kId});
    ::close(log[1]);
    QVERIFY(service.waitForStarted(60000));
    const auto alive = [&] { return service.state() == QProcess::Running; };
    const auto waiting = [&] {
        int queued = 0;
        ::ioctl(log[0], FIONREAD, &queued);
        return QStringLiteral("service %1, %2 of %3 bytes waiting in its log; notified: %4")
            .arg(alive() ? "running" : "ended")
            .arg(queued)
            .arg(pipeSize)
            .arg(notify.messages().join(" | ").right(500));
    };
    const auto queued = [&] {
        int bytes = -1;
        ::ioctl(log[0], FIONREAD, &bytes);
        return bytes;
    };
    // Full: while every tick logs its line calls, nothing more gets into the pipe from one
    // watchdog ping to the second after it.
    const auto full = [&] {
        const int before = queued();
        const qsizetype pings = notify.count("WATCHDOG=1");
        return QTest::qWaitFor([&] { return notify.count("WATCHDOG=1") >= pings + 2 || !alive(); },
                               60000) &&
               before > 0 && queued() == before;
    };
    QVERIFY2(QTest::qWaitFor([&] { return client.payload(topic("status")) == "COM OPEN"; }, 60000),
             qPrintable(waiting()));
    QVERIFY2(QTest::qWaitFor(full, 120000), qPrintable(waiting()));

    QList<QByteArray> commands;
    for (int i = 0; i < 1001; ++i)
        commands << (i % 2 ? "OFF" : "ON");
    BrokerClient flooder(broker.port());
    QVERIFY(flooder.connect());
    flooder.flood(topic("relay/a/set"), commands);
    // The last of them, ON, reached the relay.
    QVERIFY2(QTest::qWaitFor([&] { return client.payload(topic("relay/a/state")) == "ON"; }, 60000),
             qPrintable(waiting()));
    const qsizetype pings = notify.count("WATCHDOG=1");
    QVERIFY2(QTest::qWaitFor([&] { return notify.count("WATCHDOG=1") >= pings + 3 || !alive(); },
                             60000) &&
                 alive(),
             qPrintable(waiting()));

    service.terminate();
    QVERIFY2(service.waitForFinished(60000), qPrintable(waiting()));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
    QCOMPARE(ModemLog(dir.filePath("modem.log")).levels(), ModemLog::allOff());
    QCOMPARE(notify.count("STOPPING=1"), 1);

    ::close(log[0]);
}

void TestService::systemdThatTakesNothing()
{
    // systemd busy: its notification socket takes nothing, and after ten messages every send
    // to it would wait. A command must still act at once, without the service taking itself
    // for one that was stopped, and SIGTERM must still end it through its close sequence.
    QTemporaryDir dir;
    PseudoTerminal pty;
    QVERIFY(dir.isValid() && pty.isValid());
    NotifySocket notify(dir.filePath("notify"), false);
    QVERIFY(notify.isValid());
    Broker broker(dir.path());
    QVERIFY2(broker.isRunning(), qPrintable(broker.log()));
    BrokerClient client(broker.port());
    QVERIFY2(QTest::qWaitFor([&] { return client.connectAndListen(); }, 20000),
             qPrintable(broker.log()));

    QProcess service;
    QProcessEnvironment env = onModemPty(pty, dir);
    env.insert("NOTIFY_SOCKET", notify.path());
    env.insert("WATCHDOG_USEC", "3000000");
    env.insert("QT_LOGGING_RULES", "kambulot.lines.debug=true");
    service.setProcessEnvironment(env);
    service.start(
        KAMBULOTD_EXECUTABLE,
        {"--mqtt", QStringLiteral("mqtt://localhost:%1").arg(broker.port()), "--mqtt-id", kId});
    QString log;
    const auto output = [&] {
        log += QString::fromLocal8Bit(service.readAllStandardError());
        return log;
    };
    const auto why = [&] {
        return QStringLiteral("service %1; its log:\n%2")
            .arg(service.state() == QProcess::Running ? "running" : "ended", output().right(3000));
    };
    QVERIFY2(QTest::qWaitFor([&] { return client.payload(topic("status")) == "COM OPEN"; }, 60000),
             qPrintable(why()));
    // Past the socket's queue: more ticks than it holds messages, each with its ping.
    const qsizetype ticks = output().count("DTR(1, 0)");
    QVERIFY2(QTest::qWaitFor([&] { return output().count("DTR(1, 0)") >= ticks + 15; }, 120000),
             qPrintable(why()));

    client.publish(topic("relay/a/set"), "ON");
    QVERIFY2(QTest::qWaitFor([&] { return client.payload(topic("relay/a/state")) == "ON"; }, 60000),
             qPrintable(why()));
    QVERIFY2(output().contains("relay A switched on by MQTT"), qPrintable(why()));
    QVERIFY2(!output().contains("not running for"), qPrintable(why()));

    service.terminate();
    QVERIFY2(service.waitForFinished(60000), qPrintable(why()));
    QCOMPARE(service.exitStatus(), QProcess::NormalExit);
    QCOMPARE(service.exitCode(), 0);
    QCOMPARE(ModemLog(dir.filePath("modem.log")).levels(), ModemLog::allOff());
    // What systemd would read once it catches up: the service's word from the start.
    QVERIFY2(notify.count("READY=1") == 1, qPrintable(notify.messages().join(" | ")));
}

void TestService::pressWhileTheAdapterIsAbsent_data()
{
    QTest::addColumn<QStringList>("rules");
    QTest::newRow("a momentary relay") << QStringList{"--pulse", "a=1"};
    QTest::newRow("a latched relay") << QStringList{};
}

void TestService::pressWhileTheAdapterIsAbsent()
{
    // The adapter isn't plugged in (COM CHYBA): an ON for relay A is refused and says why, and
    // Home Assistant sees the relays unavailable. Plugged in later, the port opens with every
    // output off, and relay A stays off: nothing waited for the port to act late.
    QFETCH(QStringList, rules);
    QTemporaryDir dir;
    PseudoTerminal pty;
    QVERIFY(dir.isValid() && pty.isValid());
    Broker broker(dir.path());
    QVERIFY2(broker.isRunning(), qPrintable(broker.log()));
    BrokerClient client(broker.port());
    QVERIFY2(QTest::qWaitFor([&] { return client.connectAndListen(); }, 20000),
             qPrintable(broker.log()));
    const QString adapter = dir.filePath("adapter"); // where it will appear
    QProcessEnvironment env = onModemPty(pty, dir);
    env.insert("RS232_COM1", adapter);
    QProcess service;
    service.setProcessEnvironment(env);
    service.start(KAMBULOTD_EXECUTABLE,
                  QStringList{"--mqtt", QStringLiteral("mqtt://localhost:%1").arg(broker.port()),
                              "--mqtt-id", kId} +
                      rules);
    QVERIFY(service.waitForStarted(60000));
    const qint64 pid = service.processId();
    QString said;
    const auto why = [&] {
        said += QString::fromLocal8Bit(service.readAllStandardError());
        return said.right(3000);
    };
    QVERIFY2(QTest::qWaitFor([&] { return client.payload(topic("status")) == "COM CHYBA"; }, 60000),
             qPrintable(why()));
    QCOMPARE(client.payload(topic("port/availability")), QByteArray("offline"));

    client.publish(topic("relay/a/set"), "ON");
    const QString refused = "relay A: ON by MQTT refused: no port is open";
    QVERIFY2(QTest::qWaitFor(
                 [&] { return client.payload(topic("status/reason")).contains(refused.toUtf8()); },
                 60000),
             qPrintable(why()));
    QVERIFY2(QTest::qWaitFor([&] { return why().contains(refused); }, 60000), qPrintable(why()));

    // Plugged in: the service's next try opens it.
    QVERIFY(QFile::link(pty.slavePath(), adapter));
    QVERIFY2(QTest::qWaitFor([&] { return client.payload(topic("status")) == "COM OPEN"; }, 60000),
             qPrintable(why()));
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("port/availability")), QByteArray("online"),
                              20000);
    QVERIFY(!client.payload(topic("status/reason")).contains("refused"));
    // A command sent now acts at the next tick; relay A's, refused before, never does.
    client.publish(topic("relay/c/set"), "ON");
    const ModemLog log(dir.filePath("modem.log"));
    QVERIFY2(QTest::qWaitFor([&] { return log.by(pid).contains("TXD on"); }, 60000),
             qPrintable(why()));
    QVERIFY2(!log.by(pid).contains("DTR on"), qPrintable(log.by(pid).join(", ")));
    QCOMPARE(client.payload(topic("relay/a/state")), QByteArray("OFF"));
    service.terminate();
    QVERIFY(service.waitForFinished(60000));
}

void TestService::releaseAsTheUnitRunsIt_data()
{
    QTest::addColumn<QString>("options"); // the instance's KAMBULOTD_OPTIONS
    QTest::addColumn<int>("port");        // RS232_COM<port> names the row's device
    QTest::addColumn<QString>("device");  // "pty", "null", "file", or "" for none at all
    QTest::addColumn<bool>("liveLock");   // another live process holds the pty's lock
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("cleared"); // or nothing opened
    QTest::addColumn<QString>("says");
    // The unit's runtime directory: "" none (run by hand), "empty" the service opened nothing
    // in this run, "opened" it holds the record of the service's open.
    QTest::addColumn<QString>("runtime");

    const QString mqtt = "--mqtt mqtt://localhost --mqtt-id cupboard";
    QTest::newRow("--port 2") << "--port 2" << 2 << "pty" << false << 0 << true << "released"
                              << "";
    QTest::newRow("--port=2") << "--port=2" << 2 << "pty" << false << 0 << true << "released"
                              << "";
    QTest::newRow("--port after other options")
        << mqtt + " --port 2 --pulse b=1" << 2 << "pty" << false << 0 << true << "released"
        << "";
    // The service's own default, as its open reads it.
    QTest::newRow("no port: port 1") << mqtt << 1 << "pty" << false << 0 << true << "released"
                                     << "";
    // Never the platform's first serial port for an unset variable.
    QTest::newRow("no port, port 1 unmapped")
        << mqtt << 1 << "" << false << 0 << false << "RS232_COM1 is not set"
        << "";
    QTest::newRow("an unmapped port")
        << "--port 3" << 3 << "" << false << 0 << false << "RS232_COM3 is not set"
        << "";
    QTest::newRow("another program's live lock")
        << "--port 2" << 2 << "pty" << true << 0 << false << "left alone"
        << "";
    QTest::newRow("a device that isn't a tty")
        << "--port 2" << 2 << "null" << false << 1 << false << "could not be cleared"
        << "";
    QTest::newRow("a plain file") << "--port 2" << 2 << "file" << false << 1 << false
                                  << "is not a serial device"
                                  << "";
    // After a service that never opened its port (status 6: a CA that can't be loaded, say)
    // the step opens nothing; after one that did, it clears the device and the record goes.
    QTest::newRow("after status 6: nothing opened")
        << "--port 2" << 2 << "pty" << false << 0 << false
        << "the service opened no port in this run"
        << "empty";
    QTest::newRow("opened in this run")
        << "--port 2" << 2 << "pty" << false << 0 << true << "released"
        << "opened";
    QTest::newRow("bad usage") << "--port 2 --no-such-option" << 2 << "pty" << false << 2 << false
                               << "Unknown option"
                               << "";
}

void TestService::releaseAsTheUnitRunsIt()
{
    // The release step exactly as the shipped unit's ExecStopPost= runs it, with the instance's
    // options in place of $KAMBULOTD_OPTIONS, after a killed unit (SERVICE_RESULT=signal).
    QFETCH(QString, options);
    QFETCH(int, port);
    QFETCH(QString, device);
    QFETCH(bool, liveLock);
    QFETCH(int, status);
    QFETCH(bool, cleared);
    QFETCH(QString, says);
    QFETCH(QString, runtime);

    QFile unit(KAMBULOTD_UNIT);
    QVERIFY(unit.open(QIODevice::ReadOnly));
    QStringList command;
    for (const QString &line : QString::fromUtf8(unit.readAll()).split('\n')) {
        if (line.startsWith("ExecStopPost="))
            command = line.mid(int(std::strlen("ExecStopPost="))).split(' ');
    }
    QVERIFY2(command.size() >= 2 && command.contains("$KAMBULOTD_OPTIONS"),
             qPrintable(command.join(' ')));
    QStringList arguments;
    for (const QString &word : command.mid(1))
        arguments << (word == "$KAMBULOTD_OPTIONS" ? options.split(' ') : QStringList{word});

    QTemporaryDir dir;
    PseudoTerminal pty;
    QVERIFY(dir.isValid() && pty.isValid());
    QProcessEnvironment env = onModemPty(pty, dir);
    env.insert("SERVICE_RESULT", "signal");
    env.remove("RS232_COM1");
    const QString variable = QStringLiteral("RS232_COM%1").arg(port);
    env.remove(variable);
    const QString file = dir.filePath("not-a-device");
    if (device == "pty")
        env.insert(variable, pty.slavePath());
    else if (device == "null")
        env.insert(variable, "/dev/null");
    else if (device == "file") {
        QFile plain(file);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        env.insert(variable, file);
    }
    QString lockFile;
    if (liveLock) {
        const LockCheck check = readSerialLock(pty.slavePath().toStdString());
        if (check.directory.empty())
            QSKIP(qPrintable("no writable lock directory, nor one of the test's own: " +
                             qEnvironmentVariable("KAMBULOT_PRIVATE_LOCKS_WHY",
                                                  "started without the wrapper that makes one")));
        lockFile = QString::fromStdString(check.directory) + "/LCK.." +
                   pty.slavePath().mid(5).replace('/', '_');
        QFile lock(lockFile);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(QByteArray::number(QCoreApplication::applicationPid()).rightJustified(10) +
                   '\n');
    }

    const QString runtimeDirectory = dir.filePath("runtime");
    env.remove("RUNTIME_DIRECTORY");
    if (!runtime.isEmpty()) {
        QVERIFY(QDir().mkpath(runtimeDirectory));
        env.insert("RUNTIME_DIRECTORY", runtimeDirectory);
    }
    if (runtime == "opened") {
        QFile record(runtimeDirectory + "/port.opened");
        QVERIFY(record.open(QIODevice::WriteOnly) && record.write("port 2\n") > 0);
    }
    QProcess step;
    step.setProcessEnvironment(env);
    QCOMPARE(command.first(), QString("@KAMBULOTD@")); // the program, where it is installed
    step.start(KAMBULOTD_EXECUTABLE, arguments);
    QVERIFY(step.waitForStarted(60000));
    const qint64 pid = step.processId();
    QVERIFY2(step.waitForFinished(60000), "the release step still runs after 60 s");
    const QString said = QString::fromLocal8Bit(step.readAllStandardError());
    if (!lockFile.isEmpty())
        QVERIFY(QFile::remove(lockFile));
    QCOMPARE(step.exitStatus(), QProcess::NormalExit);
    QVERIFY2(step.exitCode() == status, qPrintable(said));
    QVERIFY2(said.contains(says), qPrintable(said));
    const QStringList made = ModemLog(dir.filePath("modem.log")).by(pid);
    const QStringList clearing{"TXD off", "DTR off", "RTS off"};
    QCOMPARE(made, cleared ? clearing : QStringList());
    // The record of an open is the service's for one run: the step takes it away.
    QVERIFY(!QFile::exists(runtimeDirectory + "/port.opened"));
}

void TestService::commandLine()
{
    // The panel's parser: the same options, its own name; bad usage is status 2. What no retry
    // mends is found before the port is opened, with the status the unit doesn't restart on.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // systemd's credential, here one that can't be read (a link): whether it was taken shows.
    const QString credentials = dir.filePath("credentials");
    QVERIFY(QDir().mkpath(credentials));
    QVERIFY(QFile::link(KAMBULOTD_EXECUTABLE, credentials + "/mqtt-password"));
    const QString unreadable = "kambulotd: can't read the password file ";
    const QString password = dir.filePath("password");
    QFile empty(password);
    QVERIFY(empty.open(QIODevice::WriteOnly));
    QVERIFY(empty.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    const QString notACa = dir.filePath("ca.pem");
    QFile ca(notACa);
    QVERIFY(ca.open(QIODevice::WriteOnly) && ca.write("no certificate here\n") > 0);
    ca.close();
    // The marker, and nothing a TLS library can load between them.
    const QString markedOnly = dir.filePath("marked.pem");
    QFile marked(markedOnly);
    QVERIFY(marked.open(QIODevice::WriteOnly) &&
            marked.write("-----BEGIN CERTIFICATE-----\nnot a certificate\n"
                         "-----END CERTIFICATE-----\n") > 0);
    marked.close();
    struct Case {
        QStringList arguments;
        int status;
        QString says;
    };
    const Case cases[] = {
        {{"--version"}, 0, "kambulotd " KAMBULOT_VERSION "\n"},
        {{"--open"}, 2, "kambulotd: Unknown option 'open'.\n"},
        {{"--mqtt", "mqtt://u:secret@host"}, 2, "kambulotd: --mqtt: a password in the URL"},
        {{"2"}, 2, "kambulotd: unexpected argument: 2\n"},
        // The credential counts whichever way --mqtt is written; a named file wins over it.
        {{"--mqtt", "mqtt://localhost"}, 2, unreadable + credentials + "/mqtt-password"},
        {{"--mqtt=mqtt://localhost"}, 2, unreadable + credentials + "/mqtt-password"},
        {{"--mqtt", "mqtt://localhost", "--mqtt-password-file=" + dir.filePath("named")},
         2,
         unreadable + dir.filePath("named")},
        {{"--mqtt", "mqtts://localhost", "--mqtt-password-file", password, "--mqtt-ca", notACa},
         6,
         "kambulotd: MQTT: --mqtt-ca " + notACa +
             ": can't use it for TLS: it holds no "
             "certificate"},
        {{"--mqtt", "mqtts://localhost", "--mqtt-password-file", password, "--mqtt-ca", markedOnly},
         6,
         "kambulotd: MQTT: --mqtt-ca " + markedOnly +
             ": can't use it for TLS: OpenSSL can't load a certificate from it"},
        // Restore: never a momentary relay, and only where the unit keeps a directory.
        {{"--pulse", "c=1", "--restore", "a,c"},
         2,
         "kambulotd: --restore a,c: relay c is momentary (--pulse): a start never fires it\n"},
        {{"--restore", "d"}, 2, "kambulotd: --restore d: give relays a, b or c, e.g. a,c\n"},
        {{"--restore-within", "60"}, 2, "kambulotd: --restore-within needs --restore\n"},
        {{"--restore", "a", "--restore-within", "86401"},
         2,
         "kambulotd: --restore-within: give a whole number of seconds from 1 to 86400 (a day)\n"},
        {{"--restore", "a"}, 6, "kambulotd: --restore needs a runtime directory"},
        {{"--restore", "a", "--restore-across-boots"},
         6,
         "kambulotd: --restore-across-boots needs a state directory"},
        // Durations: the same spelling as the panel's.
        {{"--pulse", "a=0.0005"},
         2,
         "kambulotd: --pulse a=0.0005: give a duration from 50 ms to 1 h: seconds (2, 0.3) or a "
         "number with ms, s, min, h or d (300ms, 5min)\n"},
        {{"--max-on", "b=10d"}, 2, "kambulotd: --max-on b=10d: give a duration from 1 s to 7 d"},
        {{"--dead-time", "1s"}, 2, "kambulotd: --dead-time needs --interlock\n"},
        // Local rules: each refused by name, with what is wrong.
        {{"--rule", "cts"}, 2, "kambulotd: --rule cts: give WHEN=ACTION, e.g. cts:on=a:toggle\n"},
        {{"--rule", "rts:on=a:on"},
         2,
         "kambulotd: --rule rts:on=a:on: the input is dsr, cts, dcd or ri, e.g. cts:on\n"},
        {{"--rule", "cts:on=a:blink"},
         2,
         "kambulotd: --rule cts:on=a:blink: what the relay does is on, off or toggle"},
        {{"--rule", "cts:on=a:on@later"},
         2,
         "kambulotd: --rule cts:on=a:on@later: only @offline may follow the action\n"},
        {{"--rule", "cts:on=a:on", "--rule", "cts:on=a:off"},
         2,
         "kambulotd: --rule cts:on=a:off: acts on relay a at the same edge as --rule "
         "cts:on=a:on\n"},
    };
    for (const Case &c : cases) {
        QProcess service;
        QProcessEnvironment env = panelEnvironment();
        env.insert("CREDENTIALS_DIRECTORY", credentials);
        env.insert("QT_LOGGING_RULES", "kambulot.lines.debug=true");
        env.remove("STATE_DIRECTORY");
        env.remove("RUNTIME_DIRECTORY");
        // Across boots needs the state directory beside the runtime one.
        if (c.arguments.contains("--restore-across-boots"))
            env.insert("RUNTIME_DIRECTORY", dir.path());
        service.setProcessEnvironment(env);
        service.start(KAMBULOTD_EXECUTABLE, c.arguments);
        if (!service.waitForFinished(60000)) {
            service.kill();
            service.waitForFinished(60000);
        }
        QVERIFY2(service.state() == QProcess::NotRunning,
                 qPrintable(c.arguments.join(' ') + ": still running after 60 s"));
        const QString out = QString::fromLocal8Bit(service.readAllStandardOutput() +
                                                   service.readAllStandardError());
        QVERIFY2(service.exitCode() == c.status, qPrintable(c.arguments.join(' ') + ": " + out));
        QVERIFY2(out.startsWith(c.says), qPrintable(out));
        QVERIFY(!out.contains("secret"));
        QVERIFY2(!out.contains("OPENCOM"), qPrintable(out)); // the port never opened
    }
}

QTEST_GUILESS_MAIN(TestService)
#include "tst_service.moc"
