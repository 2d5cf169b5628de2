// The whole window end to end: real widgets, the events bound as in the program, and either a
// recording library or the real one on the loopback plug.
#include "device_map.h"
#include "event_binding.h"
#include "form1.h"
#include "form_controls.h"
#include "line_control.h"
#include "serial_line_library.h"
#include "support/recording_rs232.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

// The program's wiring around a library the test chooses.
struct Window {
    explicit Window(RS232 &lines) : logic(lines, controls) { bindEvents(form, logic); }

    Form1 form;
    FormControls controls{form};
    LineControl logic;
};

void type(QComboBox *combo, const QString &text)
{
    combo->lineEdit()->clear();
    QTest::keyClicks(combo->lineEdit(), text);
}

DeviceMap loopbackOnly()
{
    return DeviceMap([](const std::string &) { return std::string(DeviceMap::kLoopback); },
                     DeviceMap::Platform::Other);
}

} // namespace

class TestWindowEvents : public QObject {
    Q_OBJECT

private slots:
    void openClickReachesTheLibrary();
    void failedOpenExplainsItself();
    void choosingAndClickingDoNothing();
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
    SerialLineLibrary lines(
        DeviceMap([](const std::string &) { return std::string("/nonexistent/kambulot-tty"); },
                  DeviceMap::Platform::Other));
    Window w(lines);
    QTest::mouseClick(w.form.Command1, Qt::LeftButton);
    QCOMPARE(w.form.Label1->text(), QString("COM CHYBA"));
    QCOMPARE(w.form.Label1->toolTip(),
             QString("COM1 (/nonexistent/kambulot-tty): No such file or directory"));

    // The loopback plug opens, and the tooltip is cleared again.
    SerialLineLibrary loopback(loopbackOnly());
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

QTEST_MAIN(TestWindowEvents)
#include "tst_window_events.moc"
