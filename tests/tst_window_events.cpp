// The whole window end to end: real widgets, the events bound as in the program, and either a
// recording library or the real one on the loopback plug.
#include "event_binding.h"
#include "form1.h"
#include "form_controls.h"
#include "line_control.h"
#include "serial_line_library.h"
#include "support/device_maps.h"
#include "support/recording_rs232.h"
#include "termination_signals.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <csignal>

namespace {

// The program's wiring around a library the test chooses; ending the program is recorded.
struct Window {
    explicit Window(RS232 &lines) : logic(lines, controls)
    {
        bindEvents(form, logic, [this] { ++programEnds; });
        QObject::connect(&terminations, &TerminationSignals::received, &form, &QWidget::close);
    }

    Form1 form;
    FormControls controls{form};
    LineControl logic;
    TerminationSignals terminations;
    int programEnds = 0;
};

void type(QComboBox *combo, const QString &text)
{
    combo->lineEdit()->clear();
    QTest::keyClicks(combo->lineEdit(), text);
}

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

class TestWindowEvents : public QObject {
    Q_OBJECT

private slots:
    void openClickReachesTheLibrary();
    void failedOpenExplainsItself();
    void choosingAndClickingDoNothing();
    void relaysAndInputsOnTheLoopbackPlug();
    void closeRoads_data();
    void closeRoads();
    void programEndsOnSignals_data();
    void programEndsOnSignals();
};

void TestWindowEvents::openClickReachesTheLibrary()
{
    Journal journal;
    RecordingRS232 lines(journal);
    Window w(lines);
    w.form.Combo1->setCurrentIndex(1);
    type(w.form.Combo2, "9600");
    w.form.Combo3->setCurrentIndex(2);
    type(w.form.Combo4, "7 bits");
    w.form.Combo5->setCurrentIndex(2);
    w.form.Combo6->setCurrentIndex(2);
    QTest::mouseClick(w.form.Command1, Qt::LeftButton);
    QCOMPARE(journal, QStringList{"OPENCOM(2,9600,2,7,2,1000,10000)"});
    QCOMPARE(w.form.Label1->text(), QString("COM OPEN"));
    QCOMPARE(w.form.Label1->toolTip(), QString());
    QCOMPARE(w.logic.ComPort(), 2);
}

void TestWindowEvents::failedOpenExplainsItself()
{
    SerialLineLibrary lines(everyPortIs("/nonexistent/kambulot-tty"));
    Window w(lines);
    QTest::mouseClick(w.form.Command1, Qt::LeftButton);
    QCOMPARE(w.form.Label1->text(), QString("COM CHYBA"));
    QCOMPARE(w.form.Label1->toolTip(),
             QString("COM1 (/nonexistent/kambulot-tty): No such file or directory"));

    // The loopback plug opens, and the tooltip is cleared again.
    SerialLineLibrary loopback(everyPortIs(DeviceMap::kLoopback));
    Window w2(loopback);
    w2.form.Label1->setToolTip("stale");
    QTest::mouseClick(w2.form.Command1, Qt::LeftButton);
    QCOMPARE(w2.form.Label1->text(), QString("COM OPEN"));
    QCOMPARE(w2.form.Label1->toolTip(), QString());
}

void TestWindowEvents::choosingAndClickingDoNothing()
{
    Journal journal;
    RecordingRS232 lines(journal);
    Window w(lines);
    w.form.Combo1->setCurrentIndex(3);
    type(w.form.Combo2, "300");
    QTest::mouseClick(w.form.Check1, Qt::LeftButton);
    QTest::mouseClick(w.form.Check4, Qt::LeftButton);
    QVERIFY(journal.isEmpty());
    QVERIFY(w.form.Check4->isChecked()); // an indicator takes a click like any check box
    QCOMPARE(w.form.Label1->text(), QString("NOT OPEN"));
}

void TestWindowEvents::relaysAndInputsOnTheLoopbackPlug()
{
    SerialLineLibrary lines(everyPortIs(DeviceMap::kLoopback));
    Window w(lines);
    Form1 &f = w.form;
    QTest::mouseClick(f.Command1, Qt::LeftButton);
    QCOMPARE(f.Label1->text(), QString("COM OPEN"));

    // Real ticks of Timer1: DTR lights DSR, DCD and RI; RTS lights CTS.
    QTest::mouseClick(f.Check1, Qt::LeftButton);
    QVERIFY(f.Text1->text().isEmpty()); // not at the click
    QTRY_COMPARE_WITH_TIMEOUT(f.Text1->text(), QString("ZAPNUTO"), 5000);
    QCOMPARE(f.Text2->text(), QString("VYPNUTO"));
    QCOMPARE(f.Text3->text(), QString("VYPNUTO"));
    QVERIFY(f.Check4->isChecked() && f.Check6->isChecked() && f.Check7->isChecked());
    QVERIFY(!f.Check5->isChecked());

    QTest::mouseClick(f.Check1, Qt::LeftButton);
    QTest::mouseClick(f.Check2, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(f.Check5->isChecked(), 5000);
    QCOMPARE(f.Text1->text(), QString("VYPNUTO"));
    QCOMPARE(f.Text2->text(), QString("ZAPNUTO"));
    QVERIFY(!f.Check4->isChecked() && !f.Check6->isChecked() && !f.Check7->isChecked());
}

void TestWindowEvents::closeRoads_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<bool>("open");

    for (const char *road : {"Command3", "close box", "SIGTERM"}) {
        QTest::newRow(qPrintable(QString(road) + ", port 2 open")) << QString(road) << true;
        QTest::newRow(qPrintable(QString(road) + ", nothing open")) << QString(road) << false;
    }
}

void TestWindowEvents::closeRoads()
{
    QFETCH(QString, road);
    QFETCH(bool, open);

    Journal journal;
    RecordingRS232 lines(journal);
    Window w(lines);
    w.form.show();
    if (open) {
        w.form.Combo1->setCurrentIndex(1);
        QTest::mouseClick(w.form.Command1, Qt::LeftButton);
    }
    journal.clear();

    if (road == "Command3") {
        QTest::mouseClick(w.form.Command3, Qt::LeftButton);
    } else if (road == "close box") {
        w.form.close();
    } else {
        ::raise(SIGTERM);
        QTRY_VERIFY(!w.form.isVisible());
    }
    const QString p = open ? "2" : "0";
    const QStringList sequence = {"DTR(" + p + ",0)", "RTS(" + p + ",0)", "TXD(" + p + ",0)",
                                  "CLOSECOM(" + p + ")"};
    QCOMPARE(journal, sequence);
    QCOMPARE(w.programEnds, road == "Command3" ? 1 : 0);

    // No tick after it, and no second sequence on a later close.
    QVERIFY(!w.form.Timer1->isActive());
    QMetaObject::invokeMethod(w.form.Timer1, "timeout"); // a stray tick is ignored too
    w.form.close();
    QCOMPARE(journal, sequence);
}

void TestWindowEvents::programEndsOnSignals_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void TestWindowEvents::programEndsOnSignals()
{
    QFETCH(int, signalNumber);

    // The real program, every port on the loopback plug (the test's environment sees to that).
    QProcess program;
    program.start(QStringLiteral(KAMBULOT_EXECUTABLE), {"-platform", "offscreen"});
    QVERIFY(program.waitForStarted());
    // Wait until the program has taken the signal over, however slow its start.
    QTRY_VERIFY_WITH_TIMEOUT(catches(program.processId(), signalNumber), 20000);
    ::kill(pid_t(program.processId()), signalNumber);
    QVERIFY(program.waitForFinished(5000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
}

QTEST_MAIN(TestWindowEvents)
#include "tst_window_events.moc"
