// SPDX-License-Identifier: MIT
// kambulotd --rule end to end, on a pty whose inputs the modem shim drives as a driver with
// change events: a push button on CTS toggles relay A press by press through its bounces, an
// @offline rule waits for the broker to go before it acts, the rule that acted is named, and
// without any network door the rules alone drive the relays.
#include "support/service_rig.h"

#include <QFile>

namespace {

// How many times the line changed by a write of this process (the ticks write it again and
// again at the same level; those are not changes).
int changesOf(const ServiceRig &rig, const QString &line)
{
    int changes = 0;
    bool level = false;
    for (const ModemLog::Write &write : rig.log.timed(rig.pid())) {
        if (write.line == line && write.on != level) {
            level = write.on;
            ++changes;
        }
    }
    return changes;
}

} // namespace

class TestLocalRules : public QObject {
    Q_OBJECT

private slots:
    void pushButtonTogglesARelay();
    void offlineRuleWaitsForTheBrokerToGo();
    void rulesAloneWithoutANetwork();
    void nothingFromBeforeAReplug();
};

void TestLocalRules::pushButtonTogglesARelay()
{
    // Ten presses of a button that bounces, each way: with --debounce, each press is one edge,
    // and relay A toggles once a press. The rule is named where the relay's move is told.
    ServiceRig rig("button");
    rig.driveInputs = true;
    QVERIFY2(rig.startOpen({"--rule", "cts:on=a:toggle", "--debounce", "200"}),
             qPrintable(rig.why()));
    QVERIFY2(rig.until("rules", "cts:on=a:toggle"), qPrintable(rig.why()));
    for (int press = 0; press < 10; ++press) {
        for (const bool down : {true, false}) {
            // The contact bounces, then stays.
            for (const bool level : {down, !down, down})
                QVERIFY(rig.inputs.edge(ModemInputs::Cts, level));
            // The next move only once this one is seen: a service held up for longer than a
            // press would see press and release as one, which is right, but not this test.
            QVERIFY2(rig.until("input/cts/state", down ? "ON" : "OFF"), qPrintable(rig.why()));
        }
        QVERIFY2(rig.until("relay/a/state", press % 2 ? "OFF" : "ON"), qPrintable(rig.why()));
    }
    QCOMPARE(changesOf(rig, "DTR"), 10);
    QVERIFY2(rig.output().contains("relay A switched on by rule cts:on=a:toggle"),
             qPrintable(rig.why()));
    QVERIFY(rig.client.payload(rig.topic("status/reason"))
                .contains("relay A switched off by rule cts:on=a:toggle"));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

void TestLocalRules::offlineRuleWaitsForTheBrokerToGo()
{
    // dsr:on=c:on@offline: while the broker takes commands the rule does nothing; once the
    // broker has gone, the next edge switches relay C on.
    ServiceRig rig("cellar");
    rig.driveInputs = true;
    QVERIFY2(rig.startOpen({"--rule", "dsr:on=c:on@offline"}), qPrintable(rig.why()));
    QVERIFY(rig.inputs.edge(ModemInputs::Dsr, true));
    QVERIFY2(rig.until("input/dsr/state", "ON"), qPrintable(rig.why()));
    QVERIFY2(rig.ticks(2), qPrintable(rig.why()));
    QCOMPARE(changesOf(rig, "TXD"), 0);
    QVERIFY(rig.inputs.edge(ModemInputs::Dsr, false));
    rig.ownBroker->stop();
    QVERIFY2(rig.says("lost the broker"), qPrintable(rig.why()));
    QVERIFY(rig.inputs.edge(ModemInputs::Dsr, true));
    QVERIFY2(rig.line("TXD", "on"), qPrintable(rig.why()));
    QVERIFY2(rig.says("relay C switched on by rule dsr:on=c:on@offline"), qPrintable(rig.why()));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

void TestLocalRules::rulesAloneWithoutANetwork()
{
    // No --mqtt, no session bus: a float switch on DCD stops a pump on relay B, and starts it
    // again, with nothing but the rules.
    ServiceRig rig;
    rig.driveInputs = true;
    rig.withMqtt = false;
    QVERIFY2(rig.start({"--rule", "dcd:off=b:on", "--rule", "dcd:on=b:off"}),
             qPrintable(rig.why()));
    QVERIFY2(rig.says("port 1 opened on"), qPrintable(rig.why()));
    QVERIFY2(rig.says("no D-Bus session bus"), qPrintable(rig.why()));
    // At the open DCD was off: a level, no edge; B stays off until an edge says otherwise.
    QVERIFY2(rig.ticks(2), qPrintable(rig.why()));
    QCOMPARE(changesOf(rig, "RTS"), 0);
    QVERIFY(rig.inputs.edge(ModemInputs::Dcd, true));
    QVERIFY(rig.inputs.edge(ModemInputs::Dcd, false));
    QVERIFY2(rig.line("RTS", "on"), qPrintable(rig.why()));
    QVERIFY(rig.inputs.edge(ModemInputs::Dcd, true));
    QVERIFY2(rig.line("RTS", "off"), qPrintable(rig.why()));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

void TestLocalRules::nothingFromBeforeAReplug()
{
    // DCD went on while the adapter was unplugged: the replugged device's first sample shows it
    // on, a level that happened to no one, and dcd:on acts only at an edge after that.
    ServiceRig rig;
    rig.driveInputs = true;
    PseudoTerminal second;
    QVERIFY(second.isValid());
    const QString adapter = rig.dir.filePath("adapter");
    QVERIFY(QFile::link(rig.pty.slavePath(), adapter));
    rig.device = adapter;
    rig.environment << "KAMBULOT_MODEM_PTYS=" + rig.pty.slavePath() + ':' + second.slavePath();
    QVERIFY2(rig.startOpen({"--rule", "dcd:on=a:on"}), qPrintable(rig.why()));
    rig.pty.hangUp();
    QVERIFY2(rig.says("unplugged"), qPrintable(rig.why()));
    QVERIFY(rig.inputs.edge(ModemInputs::Dcd, true));
    QVERIFY(QFile::remove(adapter));
    QVERIFY(QFile::link(second.slavePath(), adapter));
    QVERIFY2(rig.says("the adapter is back"), qPrintable(rig.why()));
    QVERIFY2(rig.until("input/dcd/state", "ON"), qPrintable(rig.why()));
    QVERIFY2(rig.ticks(2), qPrintable(rig.why()));
    QCOMPARE(changesOf(rig, "DTR"), 0);
    QVERIFY(rig.inputs.edge(ModemInputs::Dcd, false));
    QVERIFY(rig.inputs.edge(ModemInputs::Dcd, true));
    QVERIFY2(rig.line("DTR", "on"), qPrintable(rig.why()));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

QTEST_GUILESS_MAIN(TestLocalRules)
#include "tst_local_rules.moc"
