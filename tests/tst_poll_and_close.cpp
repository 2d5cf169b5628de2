// SPDX-License-Identifier: MIT
// The once-a-second tick and the close sequence, asserted as whole journals of library calls
// and control writes.
#include "support/panel_fixture.h"

#include <QTest>

using Panel = PanelFixture;

class TestPollAndClose : public QObject {
    Q_OBJECT

private slots:
    void idleBeforeAnyOpen();
    void activeTickDrivesAndShows();
    void onlyExactlyOneIsActive_data();
    void onlyExactlyOneIsActive();
    void indicatorClicksAreOverwrittenOnlyWhileOpen();
    void failedOpenFreezesTheLastState();
    void closeSequence_data();
    void closeSequence();
    void closeRunsOnceAndEndsPolling();
    void momentaryRelay_data();
    void momentaryRelay();
    void momentaryPressedAgain();
    void momentaryPressDroppedWhenTheOpenFails();
    void interlockedRelays();
    void momentaryAndInterlocked();
};

void TestPollAndClose::idleBeforeAnyOpen()
{
    Panel panel;
    panel.controls.switches = {1, 1, 1};
    panel.logic.pollTick();
    panel.logic.pollTick();
    QVERIFY(panel.journal.isEmpty());
    QCOMPARE(panel.controls.stateTexts, (std::array<std::string, 3>{}));
}

void TestPollAndClose::activeTickDrivesAndShows()
{
    Panel panel;
    panel.open("2 COM2");
    panel.controls.switches = {1, 0, 7}; // any nonzero state is on
    panel.lines.inputResult = {{"DSR", 1}, {"CTS", 0}, {"DCD", 1}, {"RI", 0}};
    panel.logic.pollTick();
    const QStringList tick = {"DTR(2,1)", "Text1=ZAPNUTO", "RTS(2,0)", "Text2=VYPNUTO",
                              "TXD(2,1)", "Text3=ZAPNUTO", "DSR(2)",   "Check4=1",
                              "CTS(2)",   "Check5=0",      "DCD(2)",   "Check6=1",
                              "RI(2)",    "Check7=0"};
    QCOMPARE(panel.journal, tick);

    // Unchanged switches and inputs: the same calls and writes again.
    panel.journal.clear();
    panel.logic.pollTick();
    QCOMPARE(panel.journal, tick);

    // A switch acts at the tick, not before.
    panel.journal.clear();
    panel.controls.switches[1] = 1;
    QVERIFY(panel.journal.isEmpty());
    panel.logic.pollTick();
    QCOMPARE(panel.journal.mid(2, 2), (QStringList{"RTS(2,1)", "Text2=ZAPNUTO"}));
}

void TestPollAndClose::onlyExactlyOneIsActive_data()
{
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("shown");
    QTest::newRow("1") << 1 << 1;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("-1") << -1 << 0;
    QTest::newRow("2") << 2 << 0;
}

void TestPollAndClose::onlyExactlyOneIsActive()
{
    QFETCH(int, result);
    QFETCH(int, shown);
    Panel panel;
    panel.open("1");
    panel.controls.indicators = {1, 1, 1, 1};
    for (const char *routine : {"DSR", "CTS", "DCD", "RI"})
        panel.lines.inputResult[routine] = int16_t(result);
    panel.logic.pollTick();
    QCOMPARE(panel.controls.indicators, (std::array<int, 4>{shown, shown, shown, shown}));
}

void TestPollAndClose::indicatorClicksAreOverwrittenOnlyWhileOpen()
{
    Panel panel;
    panel.controls.indicators[1] = 1; // clicked while idle: kept
    panel.logic.pollTick();
    QCOMPARE(panel.controls.indicators[1], 1);

    panel.open("1");
    panel.logic.pollTick(); // CTS reads 0
    QCOMPARE(panel.controls.indicators[1], 0);
}

void TestPollAndClose::failedOpenFreezesTheLastState()
{
    Panel panel;
    panel.open("3");
    panel.controls.switches = {1, 0, 1};
    panel.lines.inputResult = {{"DSR", 1}, {"RI", 1}};
    panel.logic.pollTick();
    const auto texts = panel.controls.stateTexts;
    const auto indicators = panel.controls.indicators;

    panel.open("4", 0);
    panel.controls.switches = {0, 1, 0};
    panel.logic.pollTick();
    panel.logic.pollTick();
    // No line is touched, so port 3's outputs keep their levels; nothing on screen changes.
    QVERIFY(panel.journal.isEmpty());
    QCOMPARE(panel.controls.stateTexts, texts);
    QCOMPARE(panel.controls.indicators, indicators);
}

void TestPollAndClose::closeSequence_data()
{
    QTest::addColumn<QStringList>("opens"); // "port:result" presses before the exit
    QTest::addColumn<int>("port");

    QTest::newRow("never opened") << QStringList{} << 0;
    QTest::newRow("failed open") << QStringList{"2:0"} << 0;
    QTest::newRow("port 2 open") << QStringList{"2:1"} << 2;
    QTest::newRow("port 3 opened, then a failed open") << QStringList{"3:1", "4:0"} << 0;
    QTest::newRow("port 3, then port 5") << QStringList{"3:1", "5:1"} << 5;
}

void TestPollAndClose::closeSequence()
{
    QFETCH(QStringList, opens);
    QFETCH(int, port);

    Panel panel;
    for (const QString &press : opens) {
        const QStringList parts = press.split(':');
        panel.open(qPrintable(parts[0]), int16_t(parts[1].toInt()));
    }
    panel.controls.switches = {1, 1, 1};
    panel.logic.closeDown();
    const QString p = QString::number(port);
    QCOMPARE(panel.journal, (QStringList{"DTR(" + p + ",0)", "RTS(" + p + ",0)", "TXD(" + p + ",0)",
                                         "CLOSECOM(" + p + ")"}));
    QCOMPARE(panel.logic.ComPort(), port); // not changed by the close
}

void TestPollAndClose::closeRunsOnceAndEndsPolling()
{
    Panel panel;
    panel.open("2");
    panel.logic.closeDown();
    panel.journal.clear();
    panel.logic.closeDown();
    panel.logic.pollTick();
    panel.logic.openPort();
    QVERIFY(panel.journal.isEmpty());
}

namespace {

// The outputs one tick drove, as "DTR=1 RTS=0 TXD=0", from the journal of that tick.
QString levels(const QStringList &tick)
{
    QStringList driven;
    for (const QString &call : tick) {
        for (const char *line : {"DTR", "RTS", "TXD"}) {
            if (call.startsWith(QLatin1String(line) + '('))
                driven << QLatin1String(line) + '=' + call.section(',', 1).chopped(1);
        }
    }
    return driven.join(' ');
}

// Runs ticks, returning what each drove.
QStringList ticks(PanelFixture &panel, int count)
{
    QStringList driven;
    for (int i = 0; i < count; ++i) {
        panel.journal.clear();
        panel.logic.pollTick();
        driven << levels(panel.journal);
    }
    return driven;
}

} // namespace

void TestPollAndClose::momentaryRelay_data()
{
    QTest::addColumn<int>("checkedBefore"); // ticks run before the switch is checked
    QTest::newRow("checked before the first tick") << 0;
    QTest::newRow("checked between ticks, later") << 3;
}

void TestPollAndClose::momentaryRelay()
{
    // --pulse a=2: whoever checks the switch, DTR is on for exactly two ticks; at the tick
    // after, DTR goes off and the switch is unchecked, as a person would.
    QFETCH(int, checkedBefore);
    Panel panel;
    RelayTiming rules;
    QVERIFY(!rules.addPulse("a=2"));
    panel.logic.setTiming(rules);
    panel.open("1");
    ticks(panel, checkedBefore);
    panel.controls.switches[0] = 1; // a click, D-Bus or MQTT: the same switch
    panel.journal.clear();
    panel.logic.pollTick();
    QCOMPARE(levels(panel.journal), QString("DTR=1 RTS=0 TXD=0"));
    QVERIFY(!panel.journal.contains("Check1=0"));
    panel.journal.clear();
    panel.logic.pollTick();
    QCOMPARE(levels(panel.journal), QString("DTR=1 RTS=0 TXD=0"));
    QVERIFY(!panel.journal.contains("Check1=0"));
    panel.journal.clear();
    panel.logic.pollTick();
    QCOMPARE(levels(panel.journal), QString("DTR=0 RTS=0 TXD=0"));
    QVERIFY(panel.journal.contains("Check1=0")); // unchecked as its two ticks are over
    QCOMPARE(ticks(panel, 1), QStringList(1, "DTR=0 RTS=0 TXD=0"));

    // Checked again: another pulse of the same length.
    panel.controls.switches[0] = 1;
    QCOMPARE(ticks(panel, 3),
             (QStringList{"DTR=1 RTS=0 TXD=0", "DTR=1 RTS=0 TXD=0", "DTR=0 RTS=0 TXD=0"}));
}

void TestPollAndClose::momentaryPressedAgain()
{
    // --pulse a=2, pressed again right after its second tick (the switch still checked): off at
    // the next tick, then a whole new pulse. A press before the relay is on changes nothing.
    Panel panel;
    RelayTiming rules;
    QVERIFY(!rules.addPulse("a=3"));
    panel.logic.setTiming(rules);
    panel.open("1");
    panel.controls.switches[0] = 1;
    panel.logic.command(
        Relay::A,
        RelayMachine::Verb::On); // not on yet: the first tick starts the pulse all the same
    QCOMPARE(ticks(panel, 2), QStringList(2, "DTR=1 RTS=0 TXD=0"));
    panel.logic.command(Relay::A, RelayMachine::Verb::On);
    QCOMPARE(ticks(panel, 5),
             (QStringList{"DTR=0 RTS=0 TXD=0", "DTR=1 RTS=0 TXD=0", "DTR=1 RTS=0 TXD=0",
                          "DTR=1 RTS=0 TXD=0", "DTR=0 RTS=0 TXD=0"}));
    // A latching relay has no pulse to start anew.
    panel.controls.switches[1] = 1;
    QCOMPARE(ticks(panel, 1), QStringList{"DTR=0 RTS=1 TXD=0"});
    panel.logic.command(Relay::B, RelayMachine::Verb::On);
    QCOMPARE(ticks(panel, 1), QStringList{"DTR=0 RTS=1 TXD=0"});
}

void TestPollAndClose::momentaryPressDroppedWhenTheOpenFails()
{
    // A momentary relay's press never outlives its port: an open that fails drops it, so the
    // next open doesn't fire it. A latching switch keeps its state, as a person left it.
    Panel panel;
    RelayTiming rules;
    QVERIFY(!rules.addPulse("a=2"));
    panel.logic.setTiming(rules);
    panel.open("1");
    panel.controls.switches = {1, 1, 0};
    panel.open("1", 0);
    QCOMPARE(panel.controls.switches, (std::array<int, 3>{0, 1, 0}));
    QVERIFY(!panel.logic.linesReady());
    panel.open("1");
    QVERIFY(panel.logic.linesReady());
    QCOMPARE(ticks(panel, 1), QStringList{"DTR=0 RTS=1 TXD=0"});
}

void TestPollAndClose::interlockedRelays()
{
    // --interlock a,b with A on: checking B unchecks A; A goes off at one tick, B comes on only
    // at the next, and no tick ever drives both on.
    Panel panel;
    RelayTiming rules;
    QVERIFY(!rules.setInterlock("a,b"));
    panel.logic.setTiming(rules);
    panel.open("1");
    panel.controls.switches = {1, 0, 1};
    QCOMPARE(ticks(panel, 1), QStringList{"DTR=1 RTS=0 TXD=1"});
    panel.controls.switches[1] = 1;
    panel.journal.clear();
    panel.logic.pollTick();
    QCOMPARE(levels(panel.journal), QString("DTR=0 RTS=0 TXD=1"));
    QVERIFY(panel.journal.contains("Check1=0"));
    QCOMPARE(panel.controls.switches, (std::array<int, 3>{0, 1, 1}));
    QCOMPARE(ticks(panel, 2), QStringList(2, "DTR=0 RTS=1 TXD=1"));

    // Both checked at once between two ticks: the first of them counts, the other is unchecked.
    panel.controls.switches = {1, 1, 0};
    const QStringList driven = ticks(panel, 3);
    QCOMPARE(driven, (QStringList{"DTR=0 RTS=0 TXD=0", "DTR=1 RTS=0 TXD=0", "DTR=1 RTS=0 TXD=0"}));
    QCOMPARE(panel.controls.switches, (std::array<int, 3>{1, 0, 0}));
}

void TestPollAndClose::momentaryAndInterlocked()
{
    // A pulse and an interlock on the same relay: B waits out the dead time after A, then is
    // on for its two ticks.
    Panel panel;
    RelayTiming rules;
    QVERIFY(!rules.setInterlock("a,b"));
    QVERIFY(!rules.addPulse("b=2"));
    panel.logic.setTiming(rules);
    panel.open("1");
    panel.controls.switches = {1, 0, 0};
    ticks(panel, 1);
    panel.controls.switches[1] = 1;
    QCOMPARE(ticks(panel, 5),
             (QStringList{"DTR=0 RTS=0 TXD=0", "DTR=0 RTS=1 TXD=0", "DTR=0 RTS=1 TXD=0",
                          "DTR=0 RTS=0 TXD=0", "DTR=0 RTS=0 TXD=0"}));
    QCOMPARE(panel.controls.switches, (std::array<int, 3>{0, 0, 0}));
}

QTEST_GUILESS_MAIN(TestPollAndClose)
#include "tst_poll_and_close.moc"
