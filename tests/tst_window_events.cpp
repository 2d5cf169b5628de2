// SPDX-License-Identifier: MIT
// The whole window end to end: real widgets, wired exactly as the program wires them, and
// either a recording library or the real one on the loopback plug.
#include "form1.h"
#include "line_control.h"
#include "panel_application.h"
#include "serial_line_library.h"
#include "support/device_maps.h"
#include "support/recording_rs232.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSessionManager>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>
#include <QThread>
#include <QTimer>

#include <csignal>

namespace {

// The program's wiring around a library the test chooses.
struct Window {
    explicit Window(RS232 &lines) : app(lines) {}

    PanelApplication app;
    Form1 &form = app.form();
    const LineControl &logic = app.logic();
};

// The status's tooltip as a person reads it.
QString tooltipText(const QLabel *label)
{
    return QTextDocumentFragment::fromHtml(label->toolTip()).toPlainText();
}

void type(QComboBox *combo, const QString &text)
{
    combo->lineEdit()->clear();
    QTest::keyClicks(combo->lineEdit(), text);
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
    void sessionCheckpointEndsNothing();
    void startOptions_data();
    void startOptions();
    void firstTickASecondAfterCreation();
    void signalFloodNeverBlocks();
};

void TestWindowEvents::openClickReachesTheLibrary()
{
    Journal journal;
    RecordingRS232 lines(journal);
    Window w(lines);
    w.form.Combo1()->setCurrentIndex(1);
    type(w.form.Combo2(), "9600");
    w.form.Combo3()->setCurrentIndex(2);
    type(w.form.Combo4(), "7 bits");
    w.form.Combo5()->setCurrentIndex(2);
    w.form.Combo6()->setCurrentIndex(2);
    QTest::mouseClick(w.form.Command1(), Qt::LeftButton);
    QCOMPARE(journal, QStringList{"OPENCOM(2,9600,2,7,2,1000,10000)"});
    QCOMPARE(w.form.Label1()->text(), QString("COM OPEN"));
    QCOMPARE(w.form.Label1()->toolTip(), QString());
    QCOMPARE(w.logic.ComPort(), 2);
}

void TestWindowEvents::failedOpenExplainsItself()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath("kambulot-tty");
    SerialLineLibrary lines(everyPortIs(missing.toStdString()));
    Window w(lines);
    QTest::mouseClick(w.form.Command1(), Qt::LeftButton);
    QCOMPARE(w.form.Label1()->text(), QString("COM CHYBA"));
    QCOMPARE(tooltipText(w.form.Label1()),
             "COM1 (" + missing +
                 "): No such file or directory. Check that the device is plugged in and that "
                 "RS232_COM1 names it.");
    // Wrapped, not one line as wide as the screen.
    QVERIFY(Qt::mightBeRichText(w.form.Label1()->toolTip()));

    // The loopback plug opens, and the tooltip is cleared again.
    SerialLineLibrary loopback(everyPortIs(DeviceMap::kLoopback));
    Window w2(loopback);
    w2.form.Label1()->setToolTip("stale");
    QTest::mouseClick(w2.form.Command1(), Qt::LeftButton);
    QCOMPARE(w2.form.Label1()->text(), QString("COM OPEN"));
    QCOMPARE(w2.form.Label1()->toolTip(), QString());
}

void TestWindowEvents::choosingAndClickingDoNothing()
{
    Journal journal;
    RecordingRS232 lines(journal);
    Window w(lines);
    w.form.Combo1()->setCurrentIndex(3);
    type(w.form.Combo2(), "300");
    QTest::mouseClick(w.form.Check1(), Qt::LeftButton);
    QTest::mouseClick(w.form.Check4(), Qt::LeftButton);
    QVERIFY(journal.isEmpty());
    QVERIFY(w.form.Check4()->isChecked()); // an indicator takes a click like any check box
    QCOMPARE(w.form.Label1()->text(), QString("NOT OPEN"));
}

void TestWindowEvents::relaysAndInputsOnTheLoopbackPlug()
{
    SerialLineLibrary lines(everyPortIs(DeviceMap::kLoopback));
    Window w(lines);
    Form1 &f = w.form;
    QTest::mouseClick(f.Command1(), Qt::LeftButton);
    QCOMPARE(f.Label1()->text(), QString("COM OPEN"));

    // Real ticks of Timer1: DTR lights DSR, DCD and RI; RTS lights CTS.
    QTest::mouseClick(f.Check1(), Qt::LeftButton);
    QVERIFY(f.Text1()->text().isEmpty()); // not at the click
    QTRY_COMPARE_WITH_TIMEOUT(f.Text1()->text(), QString("ZAPNUTO"), 5000);
    QCOMPARE(f.Text2()->text(), QString("VYPNUTO"));
    QCOMPARE(f.Text3()->text(), QString("VYPNUTO"));
    QVERIFY(f.Check4()->isChecked() && f.Check6()->isChecked() && f.Check7()->isChecked());
    QVERIFY(!f.Check5()->isChecked());

    QTest::mouseClick(f.Check1(), Qt::LeftButton);
    QTest::mouseClick(f.Check2(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(f.Check5()->isChecked(), 5000);
    QCOMPARE(f.Text1()->text(), QString("VYPNUTO"));
    QCOMPARE(f.Text2()->text(), QString("ZAPNUTO"));
    QVERIFY(!f.Check4()->isChecked() && !f.Check6()->isChecked() && !f.Check7()->isChecked());
}

void TestWindowEvents::closeRoads_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<bool>("open");

    for (const char *road : {"Command3", "close box", "session end", "SIGTERM", "SIGQUIT"}) {
        QTest::newRow(qPrintable(QString(road) + ", port 2 open")) << QString(road) << true;
        QTest::newRow(qPrintable(QString(road) + ", nothing open")) << QString(road) << false;
    }
}

void TestWindowEvents::closeRoads()
{
    QFETCH(QString, road);
    QFETCH(bool, open);

    Journal journal;
    // What had been done when the event loop began to end: connected before the program's own
    // last-resort close at that moment, so the road itself must have run the sequence.
    QObject watcher;
    QStringList whenQuitting;
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &watcher,
                     [&] { whenQuitting = journal; });
    RecordingRS232 lines(journal);
    Window w(lines);
    w.form.show();
    if (open) {
        w.form.Combo1()->setCurrentIndex(1);
        QTest::mouseClick(w.form.Command1(), Qt::LeftButton);
    }
    journal.clear();
    int unloads = 0;
    QObject::connect(&w.form, &Form1::unload, [&unloads] { ++unloads; });

    // Taken from inside the running event loop, as a user would; the loop must then end.
    QTimer::singleShot(0, [&] {
        if (road == "Command3") {
            QTest::mouseClick(w.form.Command3(), Qt::LeftButton);
        } else if (road == "close box") {
            w.form.close();
        } else if (road == "session end") {
            // What the session manager's "die" becomes.
            QCoreApplication::postEvent(qApp, new QEvent(QEvent::Quit));
        } else {
            ::raise(road == "SIGTERM" ? SIGTERM : SIGQUIT);
        }
    });
    bool stuck = false;
    QTimer::singleShot(10000, [&stuck] {
        stuck = true;
        QCoreApplication::exit(1);
    });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(!stuck);

    const QString p = open ? "2" : "0";
    const QStringList sequence = {"DTR(" + p + ",0)", "RTS(" + p + ",0)", "TXD(" + p + ",0)",
                                  "CLOSECOM(" + p + ")"};
    QCOMPARE(whenQuitting, sequence);
    QCOMPARE(journal, sequence);
    QCOMPARE(unloads, road == "Command3" ? 0 : 1);

    // No tick after it, and no second sequence on a later close.
    QVERIFY(!w.form.Timer1()->isActive());
    QMetaObject::invokeMethod(w.form.Timer1(), "timeout"); // a stray tick is ignored too
    w.form.close();
    QCOMPARE(journal, sequence);
}

void TestWindowEvents::sessionCheckpointEndsNothing()
{
#if QT_CONFIG(sessionmanager)
    Journal journal;
    RecordingRS232 lines(journal);
    Window w(lines);
    w.form.show();
    // The session manager asks the program to save its state: at a checkpoint as well as at a
    // logout that may yet be cancelled. Nothing here has state to save, and nobody is leaving.
    const int signal =
        QGuiApplication::staticMetaObject.indexOfSignal("commitDataRequest(QSessionManager&)") -
        QGuiApplication::staticMetaObject.methodOffset();
    QSessionManager *manager = nullptr; // no receiver may touch it
    void *arguments[] = {nullptr, manager};
    QMetaObject::activate(qApp, &QGuiApplication::staticMetaObject, signal, arguments);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(w.form.isVisible());
    QVERIFY(w.form.Timer1()->isActive());
    QVERIFY(journal.isEmpty());
#else
    QSKIP("no session management in this Qt");
#endif
}

void TestWindowEvents::startOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("texts");   // the six selectors' texts once the window shows
    QTest::addColumn<QStringList>("journal"); // what the library was asked

    QStringList start;
    for (const char *text : kStartingSelectorTexts)
        start << QString::fromUtf8(text);
    auto startWith = [&start](int index, const QString &text) {
        QStringList texts = start;
        texts[index] = text;
        return texts;
    };
    QTest::newRow("none: as designed") << QStringList{} << start << QStringList{};
    QTest::newRow("a port") << QStringList{"--port", "2 COM2"} << startWith(0, "2 COM2")
                            << QStringList{};
    QTest::newRow("every selector, then open")
        << QStringList{"--port",   "4 COM4",      "--baud", "115200",      "--parity",
                       "2 even",   "--data-bits", "7 bits", "--stop-bits", "2 stop2",
                       "--buffer", "10000 buf",   "--open"}
        << QStringList{"4 COM4", "115200", "2 even", "7 bits", "2 stop2", "10000 buf"}
        << QStringList{"OPENCOM(4,115200,2,7,2,1000,10000)"};
    QTest::newRow("typed text reads as typed")
        << QStringList{"--port", " 1 2", "--open"} << startWith(0, " 1 2")
        << QStringList{"OPENCOM(4,1200,0,8,0,1000,1)"};
    QTest::newRow("open with the starting texts")
        << QStringList{"--open"} << start << QStringList{"OPENCOM(1,1200,0,8,0,1000,1)"};
}

void TestWindowEvents::startOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, journal);

    QString error;
    const std::optional<StartOptions> options =
        parseCommandLine(QStringList{"kambulot"} + arguments, error);
    QVERIFY2(options, qPrintable(error));
    Journal calls;
    RecordingRS232 lines(calls);
    Window w(lines);
    w.app.show(*options);
    QVERIFY(QTest::qWaitForWindowExposed(&w.form));
    QCoreApplication::processEvents();
    QStringList shown;
    for (QComboBox *combo : {w.form.Combo1(), w.form.Combo2(), w.form.Combo3(), w.form.Combo4(),
                             w.form.Combo5(), w.form.Combo6()}) {
        shown << combo->currentText();
        QCOMPARE(combo->currentIndex(), -1); // text only, as at the start
    }
    QCOMPARE(shown, texts);
    QCOMPARE(calls, journal); // one press at most, exactly as a click
    QCOMPARE(w.form.Label1()->text(), QString(journal.isEmpty() ? "NOT OPEN" : "COM OPEN"));
}

void TestWindowEvents::firstTickASecondAfterCreation()
{
    // The schedule, not the wall clock: whatever the load, the first tick is due one second
    // after the timer started, somewhere while the window was being made. So the time left lies
    // between one second less the time since the making began (read just after) and one second
    // less the time since it ended (read just before).
    Journal journal;
    RecordingRS232 lines(journal);
    QElapsedTimer sinceCreation;
    sinceCreation.start();
    Window w(lines);
    QElapsedTimer sinceMade;
    sinceMade.start();
    QCOMPARE(w.form.Timer1()->timerType(), Qt::PreciseTimer);
    QCOMPARE(w.form.Timer1()->interval(), 1000);
    QVERIFY(w.form.Timer1()->isActive());
    const auto dueAsCreated = [&] {
        const qint64 before = sinceMade.elapsed();
        const qint64 left = w.form.Timer1()->remainingTime();
        const qint64 after = sinceCreation.elapsed();
        return qMax<qint64>(0, 1000 - after - 1) <= left &&
               left <= qMax<qint64>(0, 1000 - before + 1);
    };
    QVERIFY(dueAsCreated());

    // An open some time later doesn't restart the timer: the tick stays where it was due. (A
    // restarted one would have about a second left, more than the bracket allows.)
    QThread::msleep(20);
    QTest::mouseClick(w.form.Command1(), Qt::LeftButton);
    QCOMPARE(w.logic.ComPort(), 1);
    QVERIFY2(dueAsCreated(), qPrintable(QString("%1 ms left, %2 ms after creation")
                                            .arg(w.form.Timer1()->remainingTime())
                                            .arg(sinceCreation.elapsed())));
}

void TestWindowEvents::signalFloodNeverBlocks()
{
    // Four times what a pipe holds by default, with nothing draining it: a handler that waited
    // for room would never return, and the program would hang in it.
    constexpr int kSignals = 4 * 65536;
    QProcess flood;
    flood.start(SIGNAL_FLOOD, {QString::number(kSignals)});
    const bool finished = flood.waitForFinished(60000);
    if (!finished) {
        flood.kill();
        flood.waitForFinished();
    }
    QVERIFY2(finished, "the signal handler blocked: every signal after the pipe filled hangs");
    QCOMPARE(flood.exitStatus(), QProcess::NormalExit);
    QCOMPARE(flood.readAllStandardOutput().trimmed(), QByteArray::number(kSignals));
}

QTEST_MAIN(TestWindowEvents)
#include "tst_window_events.moc"
