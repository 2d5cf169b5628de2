// SPDX-License-Identifier: MIT
// kambulotd --restore end to end, on a pty under the modem shim with the unit's runtime and
// state directories: a relay comes back after every road out (a kill, a clean stop, held on
// for longer than the limit), never after its last command said OFF, never onto another
// device, never after a run that died right after its own restore, never from a record an
// earlier run without --restore left; and a disk that hangs or is full holds up neither the
// tick nor the stop, nor brings back an ON.
#include "support/service_rig.h"

#include <QRegularExpression>

namespace {

// The first line written after the port opened is the restore's: DTR on at once.
bool restoredAtTheOpen(ServiceRig &rig)
{
    const QStringList trace = lineTrace(rig.output());
    const qsizetype opened = trace.indexOf(QRegularExpression(R"(OPENCOM\(1, .*\) = 1)"));
    const qsizetype firstDtr = trace.indexOf(QRegularExpression(R"(DTR\(1, \d\))"), opened);
    return opened >= 0 && firstDtr > opened && trace[firstDtr] == "DTR(1, 1)";
}

// What a run switched on: only DTR (relay A), and only after the open's three offs.
bool onlyRelayAOn(const QStringList &made)
{
    const qsizetype on = made.indexOf("DTR on");
    for (const char *off : {"DTR off", "RTS off", "TXD off"}) {
        if (made.indexOf(off) < 0 || made.indexOf(off) > on)
            return false;
    }
    return on >= 0 && !made.contains("RTS on") && !made.contains("TXD on");
}

} // namespace

class TestKeptRelays : public QObject {
    Q_OBJECT

private slots:
    void restoredOnEveryRoad_data();
    void restoredOnEveryRoad();
    void neverOntoAnotherDevice();
    void forgottenByARunWithoutRestore();
    void crashLoopRestoresOnce();
    void hungDiskHoldsNothingUp();
    void fullDiskNeverBringsBackAnOn();
};

void TestKeptRelays::restoredOnEveryRoad_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("road");  // "kill", "stop" or "off, stop"
    QTest::addColumn<int>("heldTicks"); // how long relay A is on before the road
    QTest::addColumn<bool>("restored");
    const QStringList restoreA{"--restore", "a"};
    // A pump on for longer than --restore-within: the age is the time down, on every road.
    const QStringList pump{"--restore", "a", "--restore-within", "15"};
    QTest::newRow("kill -9") << restoreA << "kill" << 0 << true;
    QTest::newRow("a clean stop") << restoreA << "stop" << 0 << true;
    QTest::newRow("kill -9, on for longer than the limit") << pump << "kill" << 17 << true;
    QTest::newRow("a clean stop, on for longer than the limit") << pump << "stop" << 17 << true;
    // The last command counts, however late before the stop.
    QTest::newRow("an OFF just before a stop") << restoreA << "off, stop" << 0 << false;
}

void TestKeptRelays::restoredOnEveryRoad()
{
    QFETCH(QStringList, options);
    QFETCH(QString, road);
    QFETCH(int, heldTicks);
    QFETCH(bool, restored);
    ServiceRig rig;
    QVERIFY2(rig.startOpen(options), qPrintable(rig.why()));
    QVERIFY2(rig.says("nothing restored: no state kept yet"), qPrintable(rig.why()));
    rig.command("a", "ON");
    QVERIFY2(rig.line("DTR", "on"), qPrintable(rig.why()));
    if (heldTicks)
        QVERIFY2(rig.ticks(heldTicks), qPrintable(rig.why()));
    if (road == "kill") {
        QVERIFY2(rig.kill(), qPrintable(rig.why()));
    } else {
        if (road.startsWith("off")) {
            // Stopped as soon as the OFF has acted (before that, it is no command given: the
            // broker may still hold it).
            rig.command("a", "OFF");
            QVERIFY2(rig.line("DTR", "off"), qPrintable(rig.why()));
        }
        QVERIFY2(rig.stop(), qPrintable(rig.why()));
    }
    QCOMPARE(rig.log.levels(), ModemLog::allOff());

    QVERIFY2(rig.startOpen(options), qPrintable(rig.why()));
    if (restored) {
        QVERIFY2(rig.line("DTR", "on"), qPrintable(rig.why()));
        QVERIFY2(onlyRelayAOn(rig.made()), qPrintable(rig.made().join(", ")));
        QVERIFY2(restoredAtTheOpen(rig), qPrintable(lineTrace(rig.output()).join('\n')));
        QVERIFY2(rig.says("restored relay A on (the kept state "), qPrintable(rig.why()));
        QVERIFY2(rig.until("relay/a/state", "ON"), qPrintable(rig.why()));
    } else {
        QVERIFY2(rig.says("nothing restored: relay A was off in the kept state"),
                 qPrintable(rig.why()));
        QVERIFY2(rig.ticks(2), qPrintable(rig.why()));
        QVERIFY2(!rig.made().contains("DTR on"), qPrintable(rig.made().join(", ")));
    }
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

void TestKeptRelays::neverOntoAnotherDevice()
{
    // Relay A was on on one device; the instance now names another: nothing comes back there.
    ServiceRig rig;
    PseudoTerminal other;
    QVERIFY(other.isValid());
    rig.environment << "KAMBULOT_MODEM_PTYS=" + rig.pty.slavePath() + ':' + other.slavePath();
    QVERIFY2(rig.startOpen({"--restore", "a"}), qPrintable(rig.why()));
    rig.command("a", "ON");
    QVERIFY2(rig.line("DTR", "on"), qPrintable(rig.why()));
    QVERIFY2(rig.kill(), qPrintable(rig.why()));

    rig.device = other.slavePath();
    QVERIFY2(rig.startOpen({"--restore", "a"}), qPrintable(rig.why()));
    QVERIFY2(rig.says(QStringLiteral("nothing restored: the kept state is of %1, not of %2")
                          .arg(rig.pty.slavePath(), other.slavePath())),
             qPrintable(rig.why()));
    QVERIFY2(rig.ticks(2), qPrintable(rig.why()));
    QVERIFY2(!rig.made().contains("DTR on"), qPrintable(rig.made().join(", ")));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

void TestKeptRelays::forgottenByARunWithoutRestore()
{
    // A run without --restore keeps nothing and leaves nothing: a later run with it finds no
    // state, not the one from before.
    ServiceRig rig;
    QVERIFY2(rig.startOpen({"--restore", "a"}), qPrintable(rig.why()));
    rig.command("a", "ON");
    QVERIFY2(rig.line("DTR", "on"), qPrintable(rig.why()));
    QVERIFY2(rig.kill(), qPrintable(rig.why()));
    QVERIFY2(rig.startOpen({}), qPrintable(rig.why()));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
    QVERIFY2(rig.startOpen({"--restore", "a"}), qPrintable(rig.why()));
    QVERIFY2(rig.says("nothing restored: no state kept yet"), qPrintable(rig.why()));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

void TestKeptRelays::crashLoopRestoresOnce()
{
    // A run that dies soon after its own restore, before a minute or a command confirmed it:
    // the next start brings nothing back, and says why. What a crash loop would otherwise do
    // to a compressor: on, off, on, off, every few seconds.
    ServiceRig rig;
    QVERIFY2(rig.startOpen({"--restore", "a"}), qPrintable(rig.why()));
    rig.command("a", "ON");
    QVERIFY2(rig.line("DTR", "on"), qPrintable(rig.why()));
    QVERIFY2(rig.kill(), qPrintable(rig.why()));
    QVERIFY2(rig.startOpen({"--restore", "a"}), qPrintable(rig.why()));
    QVERIFY2(rig.says("restored relay A on"), qPrintable(rig.why()));
    QVERIFY2(rig.line("DTR", "on"), qPrintable(rig.why()));
    QVERIFY2(rig.kill(), qPrintable(rig.why())); // the crash, seconds after its restore
    QVERIFY2(rig.startOpen({"--restore", "a"}), qPrintable(rig.why()));
    QVERIFY2(rig.says("nothing restored: the last run ended without its close sequence"),
             qPrintable(rig.why()));
    QVERIFY2(rig.ticks(2), qPrintable(rig.why()));
    QVERIFY2(!rig.made().contains("DTR on"), qPrintable(rig.made().join(", ")));
    // A command speaks for the relay again, and is kept.
    rig.command("a", "ON");
    QVERIFY2(rig.line("DTR", "on"), qPrintable(rig.why()));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
    QVERIFY2(rig.startOpen({"--restore", "a"}), qPrintable(rig.why()));
    QVERIFY2(rig.says("restored relay A on"), qPrintable(rig.why()));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

void TestKeptRelays::hungDiskHoldsNothingUp()
{
    // The state directory's disk hangs in every sync from the start, and never comes back
    // while the test runs: the tick still feeds the watchdog, a command still reaches its line,
    // and SIGTERM still switches every output off and ends the service, which gives the disk a
    // bounded time and says so.
    ServiceRig rig;
    rig.preloadDiskShim = true;
    const QString hang = rig.dir.filePath("hang");
    QFile gate(hang);
    QVERIFY(gate.open(QIODevice::WriteOnly));
    gate.close();
    rig.environment << "KAMBULOT_DISK_DIR=" + rig.state << "KAMBULOT_DISK_HANG=" + hang;
    QVERIFY2(rig.startOpen({"--restore", "a", "--restore-across-boots"}), qPrintable(rig.why()));
    // The first durable write (at the open's decision) is held in the disk now.
    QVERIFY2(
        QTest::qWaitFor([&] { return QFile::exists(hang + ".entered") || !rig.alive(); }, 60000) &&
            QFile::exists(hang + ".entered"),
        qPrintable(rig.why()));
    rig.command("a", "ON");
    QVERIFY2(rig.line("DTR", "on"), qPrintable(rig.why()));
    QVERIFY2(rig.ticks(3), qPrintable(rig.why()));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
    QCOMPARE(rig.log.levels(), ModemLog::allOff());
    // The outputs went off first; only then did the stop wait for the disk.
    const QString said = rig.output();
    const qsizetype closed = said.indexOf("CLOSECOM(1)");
    const qsizetype waited = said.indexOf("did not reach the disk");
    QVERIFY2(closed >= 0 && waited > closed, qPrintable(rig.why()));
    QVERIFY(QFile::exists(hang)); // still hung as it ended
    QVERIFY(QFile::remove(hang));
}

void TestKeptRelays::fullDiskNeverBringsBackAnOn()
{
    // Relay A on, and kept. The runtime directory fills up; A is switched off, and that can't
    // be written. A kill then: the next start must not bring A back from what stood before.
    ServiceRig rig;
    rig.preloadDiskShim = true;
    const QString full = rig.dir.filePath("full");
    rig.environment << "KAMBULOT_DISK_DIR=" + rig.runtime << "KAMBULOT_DISK_FULL=" + full;
    QVERIFY2(rig.startOpen({"--restore", "a"}), qPrintable(rig.why()));
    rig.command("a", "ON");
    QVERIFY2(rig.line("DTR", "on"), qPrintable(rig.why()));
    const auto kept = [&] {
        QFile file(rig.runtime + "/relays.state");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QVERIFY2(QTest::qWaitFor([&] { return kept().contains("a=1"); }, 60000), kept().constData());
    QFile disk(full);
    QVERIFY(disk.open(QIODevice::WriteOnly));
    disk.close();
    rig.command("a", "OFF");
    QVERIFY2(rig.line("DTR", "off"), qPrintable(rig.why()));
    QVERIFY2(rig.says("can't keep the relays' state: No space left on device"),
             qPrintable(rig.why()));
    QVERIFY2(rig.kill(), qPrintable(rig.why()));
    QVERIFY(QFile::remove(full));
    QVERIFY2(rig.startOpen({"--restore", "a"}), qPrintable(rig.why()));
    QVERIFY2(rig.says("nothing restored"), qPrintable(rig.why()));
    QVERIFY2(rig.ticks(2), qPrintable(rig.why()));
    QVERIFY2(!rig.made().contains("DTR on"), qPrintable(rig.made().join(", ")));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

QTEST_GUILESS_MAIN(TestKeptRelays)
#include "tst_kept_relays.moc"
