// SPDX-License-Identifier: MIT
// The inputs at the edge, end to end: kambulotd on a pseudo-terminal that the modem shim makes
// behave like a serial driver (TIOCMIWAIT wakes on a change, TIOCGICOUNT counts every change),
// with a private broker. States follow the edges, every pulse is counted however fast, a driver
// without change events falls back to the tick and says so, and the watcher ends with its
// device and comes back with it.
#include "support/modem_inputs.h"
#include "support/modem_log.h"
#include "support/mqtt_broker.h"
#include "support/panel_environment.h"
#include "support/pseudo_terminal.h"

#include <QDir>
#include <QTest>

#include <QTemporaryDir>
#include <cerrno>

namespace {

constexpr const char *kId = "meter";

QString topic(const QString &path)
{
    return QStringLiteral("kambulot/%1/%2").arg(kId, path);
}

// The service on port 1 (the adapter: a link to the first pty, or to the second after a
// replug), its inputs driven by a file, and a broker with a client that hears everything.
struct Rig {
    QTemporaryDir dir;
    PseudoTerminal first;
    PseudoTerminal second;
    Broker broker{dir.path()};
    BrokerClient client{broker.port()};
    QString adapter = dir.filePath("adapter");
    ModemInputs inputs{(QDir(dir.path()).mkdir("inputs"), dir.filePath("inputs/lines"))};
    QProcess service;
    QString said;

    ~Rig()
    {
        // A test that failed half-way leaves no service behind.
        service.kill();
        service.waitForFinished(60000);
    }

    bool start(const QStringList &options, const QStringList &environment = {})
    {
        if (!dir.isValid() || !first.isValid() || !second.isValid() || !broker.isRunning() ||
            !QFile::link(first.slavePath(), adapter))
            return false;
        if (!QTest::qWaitFor([&] { return client.connectAndListen(); }, 20000))
            return false;
        QProcessEnvironment env = panelEnvironment();
        env.insert("RS232_COM1", adapter);
        env.insert("LD_PRELOAD", MODEM_SHIM);
        env.insert("KAMBULOT_MODEM_PTYS", first.slavePath() + ':' + second.slavePath());
        env.insert("KAMBULOT_MODEM_LOG", dir.filePath("modem.log"));
        env.insert("KAMBULOT_MODEM_INPUTS", inputs.path());
        for (const QString &variable : environment)
            env.insert(variable.section('=', 0, 0), variable.section('=', 1));
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        service.setProcessEnvironment(env);
        service.start(KAMBULOTD_EXECUTABLE,
                      QStringList{"--mqtt",
                                  QStringLiteral("mqtt://localhost:%1").arg(broker.port()),
                                  "--mqtt-id", kId} +
                          options);
        return service.waitForStarted(60000) && until("status", "COM OPEN");
    }
    // Waits for a topic's last payload; false (and the reason in why()) if the service ended.
    bool until(const QString &path, const QByteArray &payload)
    {
        return QTest::qWaitFor(
                   [&] {
                       return client.payload(topic(path)) == payload ||
                              service.state() != QProcess::Running;
                   },
                   60000) &&
               client.payload(topic(path)) == payload;
    }
    QString why()
    {
        said += QString::fromLocal8Bit(service.readAllStandardError());
        return QStringLiteral("service %1; DCD %2, count %3; reason: %4\nits log:\n%5")
            .arg(service.state() == QProcess::Running ? "running" : "ended")
            .arg(QString::fromUtf8(client.payload(topic("input/dcd/state"))))
            .arg(QString::fromUtf8(client.payload(topic("input/dcd/count"))))
            .arg(QString::fromUtf8(client.payload(topic("status/reason"))))
            .arg(said.right(3000));
    }
    bool stop()
    {
        service.terminate();
        return service.waitForFinished(60000) && service.exitStatus() == QProcess::NormalExit &&
               service.exitCode() == 0;
    }
};

} // namespace

class TestInputEvents : public QObject {
    Q_OBJECT

private slots:
    void edgesAndPulses();
    void fallbackWhereTheDriverHasNoEvents_data();
    void fallbackWhereTheDriverHasNoEvents();
    void debounce();
    void watcherEndsAndComesBackWithItsDevice();
    void countsThatLagTheLevels_data();
    void countsThatLagTheLevels();
    void transientFaults_data();
    void transientFaults();
    void pressJustAfterAnUnplug();
};

void TestInputEvents::edgesAndPulses()
{
    Rig rig;
    QVERIFY2(rig.start({}), qPrintable(rig.why() + rig.broker.log()));
    QVERIFY2(rig.until("input/dcd/count", "0"), qPrintable(rig.why()));
    QCOMPARE(rig.client.payload(topic("input/dcd/state")), QByteArray("OFF"));
    QVERIFY(!rig.client.payload(topic("status/reason")).contains("once a second"));

    // An edge is published as it happens, its count with it.
    rig.client.forget();
    QVERIFY(rig.inputs.edge(ModemInputs::Dcd, true));
    QVERIFY2(rig.until("input/dcd/state", "ON"), qPrintable(rig.why()));
    QCOMPARE(rig.client.payload(topic("input/dcd/count")), QByteArray("1"));
    QVERIFY(rig.inputs.edge(ModemInputs::Dcd, false));
    QVERIFY2(rig.until("input/dcd/state", "OFF"), qPrintable(rig.why()));
    QCOMPARE(rig.client.history(topic("input/dcd/state")), QList<QByteArray>({"ON", "OFF"}));

    // Fifty pulses faster than anything reads them: all counted, one shown as a state.
    rig.client.forget();
    QVERIFY(rig.inputs.pulses(ModemInputs::Dcd, 50));
    QVERIFY2(rig.until("input/dcd/count", "51"), qPrintable(rig.why()));
    QVERIFY(rig.client.sync());
    QCOMPARE(rig.client.history(topic("input/dcd/state")), QList<QByteArray>({"ON", "OFF"}));

    // Twenty pulses of 10 ms at 20 Hz, each edge of its own: far more than the tick sees.
    for (int pulse = 0; pulse < 20; ++pulse) {
        QVERIFY(rig.inputs.edge(ModemInputs::Dcd, true));
        QTest::qWait(10);
        QVERIFY(rig.inputs.edge(ModemInputs::Dcd, false));
        QTest::qWait(40);
    }
    QVERIFY2(rig.until("input/dcd/count", "71"), qPrintable(rig.why()));
    QVERIFY(rig.client.sync());
    QCOMPARE(rig.client.payload(topic("input/dcd/state")), QByteArray("OFF"));
    // Kept for whoever subscribes later.
    BrokerClient late(rig.broker.port());
    QVERIFY(QTest::qWaitFor([&] { return late.connectAndListen(); }, 20000));
    QVERIFY(
        QTest::qWaitFor([&] { return late.last(topic("input/dcd/count")).has_value(); }, 20000));
    QVERIFY(late.last(topic("input/dcd/count"))->retained);
    QCOMPARE(late.payload(topic("input/dcd/count")), QByteArray("71"));
    // The other inputs saw nothing.
    for (const char *input : {"dsr", "cts", "ri"})
        QCOMPARE(late.payload(topic(QStringLiteral("input/%1/count").arg(input))), QByteArray("0"));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

void TestInputEvents::fallbackWhereTheDriverHasNoEvents_data()
{
    QTest::addColumn<QString>("refused");
    QTest::newRow("neither call") << "refuse";
    // Counts read at the open, then the wait refused: the tick takes over from there.
    QTest::newRow("the wait only") << "refuse-wait";
}

void TestInputEvents::fallbackWhereTheDriverHasNoEvents()
{
    QFETCH(QString, refused);
    Rig rig;
    QVERIFY2(rig.start({}, {"KAMBULOT_MODEM_EVENTS=" + refused}),
             qPrintable(rig.why() + rig.broker.log()));
    const QByteArray line = "inputs read once a second: the driver has no change events";
    QVERIFY2(QTest::qWaitFor(
                 [&] { return rig.client.payload(topic("status/reason")).contains(line); }, 60000),
             qPrintable(rig.why()));
    // The tick serves: the state follows, the count goes up by what it saw.
    QVERIFY(rig.inputs.edge(ModemInputs::Ri, true));
    QVERIFY2(rig.until("input/ri/state", "ON"), qPrintable(rig.why()));
    QVERIFY2(rig.until("input/ri/count", "1"), qPrintable(rig.why()));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
    // Said once on the log, not at every tick.
    const QString why = rig.why();
    QVERIFY2(rig.said.count(QString::fromUtf8(line)) == 1, qPrintable(why));
}

void TestInputEvents::debounce()
{
    Rig rig;
    QVERIFY2(rig.start({"--debounce", "300"}), qPrintable(rig.why() + rig.broker.log()));
    QVERIFY2(rig.until("input/cts/count", "0"), qPrintable(rig.why()));
    rig.client.forget();
    // Pulses too short to last: counted, never a state.
    QVERIFY(rig.inputs.pulses(ModemInputs::Cts, 3));
    QVERIFY2(rig.until("input/cts/count", "3"), qPrintable(rig.why()));
    // A level that lasts is published once it has lasted; a drop shorter than the time within
    // it (one change of a pulse's two) isn't.
    QVERIFY(rig.inputs.edge(ModemInputs::Cts, true));
    QVERIFY2(rig.until("input/cts/state", "ON"), qPrintable(rig.why()));
    QVERIFY(rig.inputs.pulses(ModemInputs::Cts, 1)); // off and on again at once
    QVERIFY2(rig.until("input/cts/count", "5"), qPrintable(rig.why()));
    QVERIFY(rig.client.sync());
    QCOMPARE(rig.client.history(topic("input/cts/state")), QList<QByteArray>({"ON"}));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

void TestInputEvents::watcherEndsAndComesBackWithItsDevice()
{
    Rig rig;
    QVERIFY2(rig.start({}), qPrintable(rig.why() + rig.broker.log()));
    QVERIFY(rig.inputs.pulses(ModemInputs::Dcd, 4));
    QVERIFY2(rig.until("input/dcd/count", "4"), qPrintable(rig.why()));

    // Unplugged while the watcher waits: it ends with its device, and the tick goes on.
    rig.first.hangUp();
    QVERIFY2(QTest::qWaitFor(
                 [&] { return rig.client.payload(topic("status/reason")).contains("unplugged"); },
                 60000),
             qPrintable(rig.why()));
    // Back under the same name, on another device: watched again, the count carried on.
    QVERIFY(QFile::remove(rig.adapter));
    QVERIFY(QFile::link(rig.second.slavePath(), rig.adapter));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return !rig.client.payload(topic("status/reason")).contains("unplugged") ||
                            rig.service.state() != QProcess::Running;
                 },
                 60000),
             qPrintable(rig.why()));
    QVERIFY(rig.inputs.pulses(ModemInputs::Dcd, 3));
    QVERIFY2(rig.until("input/dcd/count", "7"), qPrintable(rig.why()));
    QVERIFY(rig.inputs.edge(ModemInputs::Dcd, true));
    QVERIFY2(rig.until("input/dcd/state", "ON"), qPrintable(rig.why()));

    // Stopped while the watcher waits: the close sequence runs and the service ends (a wait
    // that held the device would hold the close until the next edge: forever here).
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
    const ModemLog log(rig.dir.filePath("modem.log"));
    QCOMPARE(log.levels(), ModemLog::allOff());
    QVERIFY2(rig.why().contains("kambulotd: stopping on TERM"), qPrintable(rig.why()));
}

void TestInputEvents::countsThatLagTheLevels_data()
{
    QTest::addColumn<int>("lagMs");
    // An FTDI adapter's default latency timer, and a slower report.
    QTest::newRow("16 ms") << 16;
    QTest::newRow("40 ms") << 40;
}

void TestInputEvents::countsThatLagTheLevels()
{
    // DCD's counts come a set time after its levels, as a USB adapter's status packets bring
    // them; CTS changes just after each of DCD's edges, so that the watcher reads DCD's new
    // level while its count is still to come. Every pulse counts once.
    QFETCH(int, lagMs);
    Rig rig;
    rig.inputs.setCountsLag(ModemInputs::Dcd, lagMs);
    QVERIFY2(rig.start({}), qPrintable(rig.why() + rig.broker.log()));
    QVERIFY2(rig.until("input/dcd/count", "0"), qPrintable(rig.why()));
    rig.client.forget();
    constexpr int kPulses = 30;
    bool cts = false;
    for (int pulse = 0; pulse < kPulses; ++pulse) {
        for (const bool level : {true, false}) {
            QVERIFY(rig.inputs.edge(ModemInputs::Dcd, level));
            QVERIFY(rig.inputs.edge(ModemInputs::Cts, cts = !cts));
            QTest::qWait(lagMs + 10);
        }
    }
    QVERIFY2(rig.until("input/dcd/count", QByteArray::number(kPulses)), qPrintable(rig.why()));
    QVERIFY2(rig.until("input/cts/count", QByteArray::number(kPulses)), qPrintable(rig.why()));
    // A moment more: nothing comes after, and the states alternated.
    QVERIFY(rig.client.sync());
    QCOMPARE(rig.client.payload(topic("input/dcd/count")), QByteArray::number(kPulses));
    const QList<QByteArray> states = rig.client.history(topic("input/dcd/state"));
    for (qsizetype i = 1; i < states.size(); ++i)
        QVERIFY2(states[i] != states[i - 1], qPrintable(QString::number(i)));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

void TestInputEvents::transientFaults_data()
{
    QTest::addColumn<QString>("fault");
    for (const char *call : {"TIOCMGET", "TIOCGICOUNT", "TIOCMIWAIT"}) {
        for (const auto &[name, error] : {std::pair{"EPROTO", EPROTO}, {"ETIMEDOUT", ETIMEDOUT}})
            QTest::addRow("%s, %s", call, name) << QStringLiteral("%1 %2").arg(call).arg(error);
    }
}

void TestInputEvents::transientFaults()
{
    // One call fails for a while, as a USB control transfer may while the adapter stays in
    // (a relay switching an inductive load, say). The watcher gives way to the tick and says
    // so; once the call works again it watches again, and every edge after is published at
    // the edge, with its count.
    QFETCH(QString, fault);
    Rig rig;
    const QString faults = rig.dir.filePath("fault");
    QVERIFY2(rig.start({}, {"KAMBULOT_MODEM_FAULT=" + faults}), qPrintable(rig.why()));
    QVERIFY2(rig.until("input/dcd/count", "0"), qPrintable(rig.why()));
    QFile file(faults);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(fault.toLatin1()) > 0);
    file.close();
    QVERIFY(rig.inputs.edge(ModemInputs::Cts, true)); // wakes the watcher into the fault
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return rig.client.payload(topic("status/reason"))
                         .contains("watching again from the next tick");
                 },
                 60000),
             qPrintable(rig.why()));
    QVERIFY(QFile::remove(faults));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return !rig.client.payload(topic("status/reason")).contains("once a second") ||
                            rig.service.state() != QProcess::Running;
                 },
                 60000),
             qPrintable(rig.why()));
    rig.client.forget();
    for (const bool level : {true, false, true, false}) {
        QVERIFY(rig.inputs.edge(ModemInputs::Dcd, level));
        QVERIFY2(rig.until("input/dcd/state", level ? "ON" : "OFF"), qPrintable(rig.why()));
    }
    QCOMPARE(rig.client.payload(topic("input/dcd/count")), QByteArray("2"));
    QCOMPARE(rig.client.history(topic("input/dcd/state")),
             QList<QByteArray>({"ON", "OFF", "ON", "OFF"}));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

void TestInputEvents::pressJustAfterAnUnplug()
{
    // The adapter unplugged, and an ON for relay A moments later: refused, as the library
    // knows at once that the device has gone. Plugged back in, nothing goes on.
    Rig rig;
    QVERIFY2(rig.start({}), qPrintable(rig.why()));
    QVERIFY2(rig.until("port/availability", "online"), qPrintable(rig.why()));
    rig.first.hangUp();
    QTest::qWait(50);
    rig.client.publish(topic("relay/a/set"), "ON");
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return rig.client.payload(topic("status/reason"))
                         .contains("relay A: ON by MQTT refused: the port's device is unplugged");
                 },
                 60000),
             qPrintable(rig.why()));
    QVERIFY(QFile::remove(rig.adapter));
    QVERIFY(QFile::link(rig.second.slavePath(), rig.adapter));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     return !rig.client.payload(topic("status/reason")).contains("unplugged") ||
                            rig.service.state() != QProcess::Running;
                 },
                 60000),
             qPrintable(rig.why()));
    // A few ticks on the new device (each writes every line): relay A stays off.
    const ModemLog log(rig.dir.filePath("modem.log"));
    const qsizetype offs = log.by(rig.service.processId()).count("DTR off");
    QVERIFY2(
        QTest::qWaitFor(
            [&] { return log.by(rig.service.processId()).count("DTR off") >= offs + 3; }, 60000),
        qPrintable(rig.why()));
    QVERIFY2(!log.by(rig.service.processId()).contains("DTR on"),
             qPrintable(log.by(rig.service.processId()).join(", ")));
    QCOMPARE(rig.client.payload(topic("relay/a/state")), QByteArray("OFF"));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

QTEST_GUILESS_MAIN(TestInputEvents)
#include "tst_input_events.moc"
