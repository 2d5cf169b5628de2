// SPDX-License-Identifier: MIT
// kambulotd's relays at the speed of the event, on a pty under the modem shim (which logs every
// write with its time): a command reaches the line in the same turn of the loop; pulses, the
// longest on-time and the interlock's dead time end at their deadlines, never sooner; a flood of
// commands leaves the tick ticking and memory as it was; a service stopped for a while acts on
// nothing that came in meanwhile, also when another service on its id took over.
#include "support/service_rig.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QRegularExpression>

#include <ctime>
#include <optional>

namespace {

qint64 monotonicUs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// The process's resident memory, in kB.
qint64 residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch found =
        QRegularExpression(R"(VmRSS:\s+(\d+) kB)").match(QString::fromLatin1(status.readAll()));
    return found.hasMatch() ? found.captured(1).toLongLong() : -1;
}

// The writes of one line by one process, with their times.
QList<ModemLog::Write> writesOf(const ServiceRig &rig, const QString &line)
{
    QList<ModemLog::Write> writes;
    for (const ModemLog::Write &write : rig.log.timed(rig.pid())) {
        if (write.line == line)
            writes << write;
    }
    return writes;
}

// The time of the first write that switched the line on after `after`, then of the first that
// switched it off after that; -1 where there is none.
std::pair<qint64, qint64> onThenOff(const QList<ModemLog::Write> &writes, qint64 after = 0)
{
    qint64 on = -1;
    for (const ModemLog::Write &write : writes) {
        if (write.us < after)
            continue;
        if (on < 0 && write.on)
            on = write.us;
        else if (on >= 0 && !write.on)
            return {on, write.us};
    }
    return {on, -1};
}

// Whether the trace line at `at` is a tick's (its three writes in a row), not a deadline's.
bool partOfATick(const QStringList &trace, qsizetype at)
{
    return at + 1 < trace.size() && trace[at].startsWith("DTR(") &&
           trace[at + 1].startsWith("RTS(");
}

} // namespace

class TestRelayTiming : public QObject {
    Q_OBJECT

private slots:
    void commandActsInTheSameTurn();
    void pulsesEndAtTheirDeadline_data();
    void pulsesEndAtTheirDeadline();
    void longestOnTimeStartsAgainWithEachOn();
    void deadTimeBetweenTheGroup();
    void floodKeepsTheTick();
    void stoppedServiceActsOnNothingThatCameMeanwhile_data();
    void stoppedServiceActsOnNothingThatCameMeanwhile();
};

void TestRelayTiming::commandActsInTheSameTurn()
{
    // The line is written before the command's own log line: no tick in between.
    ServiceRig rig;
    QVERIFY2(rig.startOpen({}), qPrintable(rig.why()));
    rig.command("a", "ON");
    QVERIFY2(rig.says("relay A switched on by MQTT"), qPrintable(rig.why()));
    const QStringList lines = rig.output().split('\n');
    const qsizetype written = lines.indexOf(QRegularExpression(R"(.*DTR\(1, 1\)$)"));
    const qsizetype said = lines.indexOf(QRegularExpression(".*relay A switched on by MQTT"));
    QVERIFY2(written >= 0 && written < said, qPrintable(rig.why()));
    for (qsizetype i = written + 1; i < said; ++i)
        QVERIFY2(!lines[i].contains("DSR(1)"),
                 qPrintable(lines.mid(written, said - written).join('\n')));
    QVERIFY2(!partOfATick(lineTrace(rig.output()), lineTrace(rig.output()).indexOf("DTR(1, 1)")),
             qPrintable(rig.why()));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

void TestRelayTiming::pulsesEndAtTheirDeadline_data()
{
    QTest::addColumn<QString>("pulse");
    QTest::addColumn<qint64>("ms");
    QTest::newRow("50 ms") << "50ms" << qint64(50);
    QTest::newRow("300 ms") << "300ms" << qint64(300);
    QTest::newRow("2 s") << "2s" << qint64(2000);
}

void TestRelayTiming::pulsesEndAtTheirDeadline()
{
    // Never shorter than asked, and ended by its deadline, not by a tick: the write that ends
    // it is DTR's alone. (How close to the time it ends is measured by the bench.)
    QFETCH(QString, pulse);
    QFETCH(qint64, ms);
    ServiceRig rig;
    QVERIFY2(rig.startOpen({"--pulse", "a=" + pulse}), qPrintable(rig.why()));
    const qint64 sent = monotonicUs();
    rig.command("a", "ON");
    QVERIFY2(
        QTest::qWaitFor([&] { return onThenOff(writesOf(rig, "DTR"), sent).second > 0; }, 60000),
        qPrintable(rig.why()));
    const auto [on, off] = onThenOff(writesOf(rig, "DTR"), sent);
    qInfo("a pulse of %lld ms lasted %.1f ms", (long long)ms, double(off - on) / 1000);
    QVERIFY2(off - on >= ms * 1000, qPrintable(QString::number(off - on)));
    const QStringList trace = lineTrace(rig.output());
    const qsizetype started = trace.indexOf("DTR(1, 1)");
    const qsizetype ended = trace.indexOf("DTR(1, 0)", started);
    QVERIFY2(started >= 0 && ended > started && !partOfATick(trace, ended),
             qPrintable(trace.mid(started, 12).join('\n')));
    QVERIFY2(rig.until("relay/a/state", "OFF"), qPrintable(rig.why()));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

void TestRelayTiming::longestOnTimeStartsAgainWithEachOn()
{
    // --max-on a=3s: a second ON a while after the first starts the time again; the relay goes
    // off by itself no sooner than 3 s after it, and says why.
    ServiceRig rig;
    QVERIFY2(rig.startOpen({"--max-on", "a=3s"}), qPrintable(rig.why()));
    rig.command("a", "ON");
    QVERIFY2(rig.line("DTR", "on"), qPrintable(rig.why()));
    QVERIFY2(rig.ticks(2), qPrintable(rig.why()));
    const qint64 again = monotonicUs();
    rig.command("a", "ON");
    QVERIFY2(rig.says("relay A switched off by itself: on for its longest time (--max-on 3 s)"),
             qPrintable(rig.why()));
    const auto [on, off] = onThenOff(writesOf(rig, "DTR"));
    QVERIFY2(on > 0 && off - again >= 3'000'000,
             qPrintable(QStringLiteral("off %1 ms after the second ON").arg((off - again) / 1000)));
    QVERIFY2(rig.until("relay/a/state", "OFF"), qPrintable(rig.why()));
    QVERIFY(rig.client.payload(rig.topic("status/reason")).contains("--max-on 3 s"));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

void TestRelayTiming::deadTimeBetweenTheGroup()
{
    // --interlock a,b --dead-time 500ms, A on: B asked for switches A off at once, and B on no
    // sooner than 500 ms after; the two are never on together, not even between two writes.
    ServiceRig rig;
    QVERIFY2(rig.startOpen({"--interlock", "a,b", "--dead-time", "500ms"}), qPrintable(rig.why()));
    rig.command("a", "ON");
    QVERIFY2(rig.line("DTR", "on"), qPrintable(rig.why()));
    const qint64 asked = monotonicUs();
    rig.command("b", "ON");
    QVERIFY2(rig.line("RTS", "on"), qPrintable(rig.why()));
    const auto [aOn, aOff] = onThenOff(writesOf(rig, "DTR"));
    const auto [bOn, bOff] = onThenOff(writesOf(rig, "RTS"), asked);
    Q_UNUSED(aOn);
    Q_UNUSED(bOff);
    QVERIFY2(aOff > 0 && bOn - aOff >= 500'000,
             qPrintable(QStringLiteral("B on %1 ms after A off").arg((bOn - aOff) / 1000)));
    bool dtr = false;
    bool rts = false;
    for (const ModemLog::Write &write : rig.log.timed(rig.pid())) {
        if (write.line == "DTR")
            dtr = write.on;
        else if (write.line == "RTS")
            rts = write.on;
        QVERIFY2(!(dtr && rts), "A and B on together");
    }
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

void TestRelayTiming::floodKeepsTheTick()
{
    // Twenty thousand commands as fast as the broker takes them: the tick goes on feeding the
    // watchdog meanwhile, the last command is the relay's state, and the memory the service
    // holds is what it was.
    ServiceRig rig;
    QVERIFY2(rig.startOpen({}), qPrintable(rig.why()));
    QVERIFY2(rig.ticks(2), qPrintable(rig.why()));
    const qint64 before = residentKb(rig.pid());
    QList<QByteArray> commands;
    for (int i = 0; i < 20'000; ++i)
        commands << (i % 2 ? "ON" : "OFF");
    BrokerClient flooder(rig.brokerPort);
    QVERIFY(flooder.connect());
    flooder.flood(rig.topic("relay/a/set"), commands);
    QVERIFY2(rig.ticks(3), qPrintable(rig.why()));
    rig.command("a", "ON"); // at least once: the flood's own may be dropped on its way
    QVERIFY2(rig.until("relay/a/state", "ON"), qPrintable(rig.why()));
    QVERIFY2(rig.line("DTR", "on"), qPrintable(rig.why()));
    QVERIFY2(rig.ticks(3), qPrintable(rig.why()));
    const qint64 after = residentKb(rig.pid());
    qInfo("resident memory: %lld kB before the flood, %lld kB after", (long long)before,
          (long long)after);
#ifdef KAMBULOT_SANITIZED
    // AddressSanitizer keeps freed memory in quarantine (256 MB) to catch late uses: growth up
    // to that is its own. The plain build checks the bound; LeakSanitizer checks for leaks.
    QVERIFY(before > 0);
#else
    QVERIFY2(before > 0 && after - before < 16 * 1024,
             qPrintable(QStringLiteral("%1 kB more").arg(after - before)));
#endif
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

void TestRelayTiming::stoppedServiceActsOnNothingThatCameMeanwhile_data()
{
    QTest::addColumn<QString>("door");
    QTest::addColumn<bool>("twoServices");
    QTest::newRow("a press over MQTT") << "MQTT" << false;
    // A script's call waits in the bus meanwhile, and gets its answer as the service wakes.
    QTest::newRow("a press over D-Bus") << "D-Bus" << false;
    // The other takes the id over while the first is stopped, and acts on the press.
    QTest::newRow("two services on one id") << "MQTT" << true;
}

void TestRelayTiming::stoppedServiceActsOnNothingThatCameMeanwhile()
{
    // The service stopped for 20 s (as a hung host or a paused virtual machine stops it), a
    // press in the middle: when it runs again, it acts on nothing that came meanwhile.
    QFETCH(QString, door);
    QFETCH(bool, twoServices);
    if (door == "D-Bus" && !QDBusConnection::sessionBus().isConnected())
        QSKIP("no session bus of the test's own (run under dbus-run-session)");
    ServiceRig rig("shared");
    QVERIFY2(rig.startOpen({}), qPrintable(rig.why()));
    std::unique_ptr<ServiceRig> other;
    if (twoServices) {
        other = std::make_unique<ServiceRig>("shared", rig.brokerPort);
        QVERIFY2(other->start({}), qPrintable(other->why()));
        QVERIFY2(other->says("another panel"), qPrintable(other->why())); // it yields
    }
    QVERIFY(::kill(pid_t(rig.pid()), SIGSTOP) == 0);
    if (twoServices) {
        // Its checks go unanswered: it takes the id and acts on the press.
        QVERIFY2(other->says("connected to localhost"), qPrintable(other->why()));
        QVERIFY2(other->until("port/availability", "online"), qPrintable(other->why()));
    } else {
        QTest::qWait(5000);
    }
    std::optional<QDBusPendingCall> call;
    if (door == "D-Bus") {
        QDBusInterface panel(QStringLiteral("org.kambulot.Kambulot.Instance%1").arg(rig.pid()),
                             "/org/kambulot/Kambulot", "org.kambulot.Kambulot.Panel",
                             QDBusConnection::sessionBus());
        call = panel.asyncCall("SetSwitch", QStringLiteral("A"), true);
    } else {
        rig.command("a", "ON");
    }
    if (twoServices)
        QVERIFY2(other->line("DTR", "on"), qPrintable(other->why()));
    QTest::qWait(twoServices ? 10000 : 15000); // 20 s in all, the press in the middle
    QVERIFY(::kill(pid_t(rig.pid()), SIGCONT) == 0);
    QVERIFY2(rig.says("not running for"), qPrintable(rig.why()));
    if (call) {
        QDBusPendingCallWatcher answer(*call);
        QVERIFY2(QTest::qWaitFor([&] { return answer.isFinished(); }, 60000), "no answer");
        QVERIFY2(answer.isError() && answer.error().message().contains("was not running"),
                 qPrintable(answer.error().message()));
    }
    QVERIFY2(rig.ticks(3), qPrintable(rig.why()));
    QVERIFY2(!rig.made().contains("DTR on"), qPrintable(rig.made().join(", ")));
    if (other)
        QVERIFY2(other->stop(), qPrintable(other->why()));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

QTEST_GUILESS_MAIN(TestRelayTiming)
#include "tst_relay_timing.moc"
