// SPDX-License-Identifier: MIT
// "Otevřít COM" with a recording library and fake controls: which OPENCOM call the six texts
// make, what the status says, and which port the panel then addresses.
#include "support/panel_fixture.h"

#include <QTest>

namespace {

using Panel = PanelFixture;

// Built once, before any test runs, from kStartingSelectorTexts. The six texts are in selector
// order: port, baud rate, parity, data bits, stop bits and buffer. The reasons in stops_data
// confirm that order by index.
const QStringList kStart = [] {
    QStringList texts;
    for (const char *text : kStartingSelectorTexts)
        texts << QString::fromUtf8(text);
    return texts;
}();

// Copies the starting texts and replaces just one of them, so each row differs from the defaults
// in one selector only. For example, with(0, "9") changes the port text and keeps the other five.
QStringList with(int index, const QString &text)
{
    QStringList texts = kStart;
    texts[index] = text;
    return texts;
}

} // namespace

class TestOpenAttempt : public QObject {
    Q_OBJECT

private slots:
    void opens_data();
    void opens();
    void secondPressFollowsItsOwnResult();
    void failedPressAfterSuccessLeavesTheOldPortAlone();
    void stops_data();
    void stops();
};

// "result" is the value the recording library returns from OPENCOM. "journal" is the whole list of
// calls and writes that the press should make. "comPort" is what ComPort() must report afterwards,
// with 0 meaning no port.
void TestOpenAttempt::opens_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<int>("result");
    QTest::addColumn<QStringList>("journal");
    QTest::addColumn<int>("comPort");

    const QString open = "Label1=COM OPEN";
    const QString error = "Label1=COM CHYBA";
    QTest::newRow("starting texts")
        << kStart << 1 << QStringList{"OPENCOM(1,1200,0,8,0,1000,1)", open} << 1;
    QTest::newRow("last items") << QStringList{"4 COM4", "115200",  "2 even",
                                               "7 bits", "2 stop2", "10000 buf"}
                                << 1 << QStringList{"OPENCOM(4,115200,2,7,2,1000,10000)", open}
                                << 4;
    // The expected ports follow the typed number's low three bits: 9 gives 1, -1 gives 7, 12 gives
    // 4, 10 gives 2. A value of 8 or 16 gives 0 and so makes no call.
    QTest::newRow("typed 9 is port 1")
        << with(0, "9") << 1 << QStringList{"OPENCOM(1,1200,0,8,0,1000,1)", open} << 1;
    QTest::newRow("typed -1 is port 7")
        << with(0, "-1") << 1 << QStringList{"OPENCOM(7,1200,0,8,0,1000,1)", open} << 7;
    QTest::newRow("blank before 2 COM2")
        << with(0, " 2 COM2") << 1 << QStringList{"OPENCOM(2,1200,0,8,0,1000,1)", open} << 2;
    QTest::newRow("1 blank 2 is 12, port 4")
        << with(0, "1 2") << 1 << QStringList{"OPENCOM(4,1200,0,8,0,1000,1)", open} << 4;
    QTest::newRow("1e1 is 10, port 2")
        << with(0, "1e1") << 1 << QStringList{"OPENCOM(2,1200,0,8,0,1000,1)", open} << 2;
    // 9600.9 reaches OPENCOM as 9600, so the fraction is cut off, not rounded.
    QTest::newRow("baud 9600.9") << with(1, "9600.9") << 1
                                 << QStringList{"OPENCOM(1,9600,0,8,0,1000,1)", open} << 1;
    QTest::newRow("out-of-list values pass unchanged")
        << QStringList{"3", "-5", "9", "4", "-2", "-32768"} << 1
        << QStringList{"OPENCOM(3,-5,9,4,-2,1000,-32768)", open} << 3;
    // Only a result of 0 counts as failure, so both 1 and -1 show COM OPEN and keep the port.
    QTest::newRow("negative result is success")
        << kStart << -1 << QStringList{"OPENCOM(1,1200,0,8,0,1000,1)", open} << 1;
    QTest::newRow("library fails")
        << kStart << 0 << QStringList{"OPENCOM(1,1200,0,8,0,1000,1)", error} << 0;
    // When the port works out to 0 or cannot be read, OPENCOM is never called. The journal then
    // holds only the error status, and ComPort() stays 0.
    QTest::newRow("port 8, no call") << with(0, "8") << 1 << QStringList{error} << 0;
    QTest::newRow("port 0, no call") << with(0, "0") << 1 << QStringList{error} << 0;
    QTest::newRow("empty port, no call") << with(0, "") << 1 << QStringList{error} << 0;
    QTest::newRow("letters, no call") << with(0, "COM2") << 1 << QStringList{error} << 0;
    QTest::newRow("port 0 with values beyond any width, no call")
        << QStringList{"16", "1e15", "99999", "-99999", "1e10", "70000"} << 1 << QStringList{error}
        << 0;
}

void TestOpenAttempt::opens()
{
    QFETCH(QStringList, texts);
    QFETCH(int, result);
    QFETCH(QStringList, journal);
    QFETCH(int, comPort);

    Panel panel;
    // The fake returns a 16-bit value, so the column's int is narrowed here before the press.
    panel.lines.openResult = int16_t(result);
    panel.press(texts);
    QCOMPARE(panel.journal, journal);
    QCOMPARE(panel.logic.ComPort(), comPort);
    // The tooltip explains a failure and is empty after success.
    QCOMPARE(panel.controls.reason.empty(), panel.controls.status == LineControl::kComOpen);
}

// A press with no texts reuses what the selectors already show. The journal holds only the latest
// press, so each comparison sees exactly one OPENCOM and one status write.
void TestOpenAttempt::secondPressFollowsItsOwnResult()
{
    Panel panel;
    panel.press(with(0, "2 COM2"));
    panel.press();
    QCOMPARE(panel.journal, (QStringList{"OPENCOM(2,1200,0,8,0,1000,1)", "Label1=COM OPEN"}));
    QCOMPARE(panel.logic.ComPort(), 2);

    panel.lines.openResult = 0;
    panel.press();
    QCOMPARE(panel.journal, (QStringList{"OPENCOM(2,1200,0,8,0,1000,1)", "Label1=COM CHYBA"}));
    QCOMPARE(panel.logic.ComPort(), 0);
    // After a failure, the tooltip reason is exactly the error text the library reported for the
    // open.
    QCOMPARE(panel.controls.reason, panel.lines.openError);
}

void TestOpenAttempt::failedPressAfterSuccessLeavesTheOldPortAlone()
{
    Panel panel;
    panel.press(with(0, "3 COM3"));
    QCOMPARE(panel.logic.ComPort(), 3);
    panel.lines.openResult = 0;
    panel.press(with(0, "4 COM4"));
    // Nothing is closed or switched off first: port 3 stays open in the library.
    QCOMPARE(panel.journal, (QStringList{"OPENCOM(4,1200,0,8,0,1000,1)", "Label1=COM CHYBA"}));
    QCOMPARE(panel.logic.ComPort(), 0);
}

// The port and baud rate are limited to 32 bits, and parity, data bits, stop bits and buffer to 16
// bits. Any value beyond those widths, or too large for a double, stops the press before OPENCOM
// is called.
void TestOpenAttempt::stops_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("reason");

    QTest::newRow("port too large for a double")
        << with(0, "1e400") << "port: the number is out of range";
    QTest::newRow("port beyond 32 bits")
        << with(0, "2147483648") << "port: the number is out of range";
    QTest::newRow("port below 32 bits")
        << with(0, "-2147483649") << "port: the number is out of range";
    QTest::newRow("baud too large for a double")
        << with(1, "1e309") << "baud rate: the number is out of range";
    QTest::newRow("baud beyond 32 bits")
        << with(1, "2147483648") << "baud rate: the number is out of range";
    QTest::newRow("parity beyond 16 bits")
        << with(2, "32768") << "parity: the number is out of range";
    QTest::newRow("data bits below 16 bits")
        << with(3, "-32769") << "data bits: the number is out of range";
    QTest::newRow("stop bits beyond 16 bits")
        << with(4, "&H10000") << "stop bits: the number is out of range";
    QTest::newRow("buffer beyond 16 bits")
        << with(5, "100000 buf") << "buffer: the number is out of range";
    // Port 8 alone would mean no call, but the reason still names the buffer, so the range check
    // reports that failure rather than the port.
    QTest::newRow("buffer too large for a double, port 0")
        << QStringList{"8", "1200", "0", "8", "0", "1e999"} << "buffer: the number is out of range";
}

void TestOpenAttempt::stops()
{
    QFETCH(QStringList, texts);
    QFETCH(QString, reason);

    // From an open port 2, a stop must not leave ComPort naming a port this attempt didn't open.
    Panel panel;
    // Opening port 2 first makes the later reset to 0 observable; starting from 0 would prove
    // nothing.
    panel.press(with(0, "2"));
    QCOMPARE(panel.logic.ComPort(), 2);
    panel.press(texts);
    // A stop writes only the error status, and no OPENCOM call appears.
    QCOMPARE(panel.journal, QStringList{"Label1=COM CHYBA"});
    QCOMPARE(panel.logic.ComPort(), 0);
    QCOMPARE(QString::fromStdString(panel.controls.reason), reason);
}

// The test runs without a GUI, since the controls and the library are both fakes.
QTEST_GUILESS_MAIN(TestOpenAttempt)
#include "tst_open_attempt.moc"
