// SPDX-License-Identifier: MIT
// The QSerialPort backend on pseudo-terminals made for the test. A pty takes baud rates and
// stop bits but forces 8 data bits and no parity, and has no modem lines: data bits and parity
// are checked as what the library asked of QSerialPort, the rest on the pty itself, and the
// library is made to take the pty as if it had modem lines (a pty alone fails to open).
#include "guardian_client.h"
#include "serial_line_library.h"
#include "serial_port_device.h"
#include "support/device_maps.h"
#include "support/modem_pty.h"
#include "support/process_files.h"
#include "support/pseudo_terminal.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// A library whose every port is the given pty, keeping hold of the last device it made.
struct PtyLibrary {
    explicit PtyLibrary(const QString &path, Guardian *guardian = nullptr)
        : lib(everyPortIs(path.toStdString()), {.makeDevice =
                                                    [this](const std::string &device) {
                                                        auto made =
                                                            std::make_unique<ModemPty>(device);
                                                        last = &made->device();
                                                        ++devicesMade;
                                                        return made;
                                                    },
                                                .guardian = guardian})
    {}

    const SerialPortDevice *last = nullptr;
    int devicesMade = 0;
    SerialLineLibrary lib;
};

} // namespace

class TestSerialPortDevice : public QObject {
    Q_OBJECT

private slots:
    void appliesSettings_data();
    void appliesSettings();
    void reopenAppliesNewSettings();
    void missingDevice();
    void deviceHeldByAnother();
    void closeTwiceAndReopen();
    void txdIsTheBreak();
    void unguardedOutputsAreNoticed();
    void hangUpLetsGoAtOnce();
    void watcherStopsWhateverTheSignals_data();
    void watcherStopsWhateverTheSignals();
};

void TestSerialPortDevice::appliesSettings_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<int>("askedParity");  // QSerialPort::Parity
    QTest::addColumn<bool>("twoStopBits"); // CSTOPB on the pty

    QTest::newRow("1200 8N1") << 1200 << 0 << 8 << 0 << int(QSerialPort::NoParity) << false;
    QTest::newRow("9600 7O1") << 9600 << 1 << 7 << 0 << int(QSerialPort::OddParity) << false;
    QTest::newRow("115200 6E2") << 115200 << 2 << 6 << 2 << int(QSerialPort::EvenParity) << true;
    QTest::newRow("300 5M1.5") << 300 << 3 << 5 << 1 << int(QSerialPort::MarkParity) << true;
    QTest::newRow("38400 8S1") << 38400 << 4 << 8 << 0 << int(QSerialPort::SpaceParity) << false;
    QTest::newRow("non-standard 250000")
        << 250000 << 0 << 8 << 0 << int(QSerialPort::NoParity) << false;
}

void TestSerialPortDevice::appliesSettings()
{
    QFETCH(int, baud);
    QFETCH(int, parity);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    QFETCH(int, askedParity);
    QFETCH(bool, twoStopBits);

    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    PtyLibrary pl(pty.slavePath());
    QCOMPARE(
        pl.lib.OPENCOM(1, baud, int16_t(parity), int16_t(dataBits), int16_t(stopBits), 1000, 1),
        int16_t(1));
    QCOMPARE(pl.lib.lastOpenError(), std::string());

    QCOMPARE(pty.baudRate(), baud);
    QCOMPARE(bool(pty.settings().c_cflag & CSTOPB), twoStopBits);
    QVERIFY(pl.last);
    QCOMPARE(int(pl.last->port().dataBits()), dataBits);
    QCOMPARE(int(pl.last->port().parity()), askedParity);
    QCOMPARE(pl.last->port().flowControl(), QSerialPort::NoFlowControl);
    QCOMPARE(pl.last->port().openMode(), QIODevice::WriteOnly);
}

void TestSerialPortDevice::reopenAppliesNewSettings()
{
    PseudoTerminal pty;
    PtyLibrary pl(pty.slavePath());
    QVERIFY(pl.lib.OPENCOM(1, 1200, 0, 8, 0, 1000, 1) != 0);
    const SerialPortDevice *first = pl.last;
    QVERIFY2(pl.lib.OPENCOM(1, 19200, 0, 8, 2, 1000, 1) != 0, pl.lib.lastOpenError().c_str());
    QCOMPARE(pl.last, first); // the same open port, not a second one
    QCOMPARE(pty.baudRate(), 19200);
    QVERIFY(pty.settings().c_cflag & CSTOPB);

    // Settings the device refuses on an open port (a pty keeps 8 data bits) fail the open and
    // leave the port open with the settings it had.
    QCOMPARE(pl.lib.OPENCOM(1, 600, 0, 7, 0, 1000, 1), int16_t(0));
    QCOMPARE(pl.lib.lastOpenFailure(), LineFailure::RefusedSetting);
    QCOMPARE(QString::fromStdString(pl.lib.lastOpenError()),
             "COM1 (" + pty.slavePath() +
                 "): the device refused these settings (Invalid argument)");
    QCOMPARE(pty.baudRate(), 19200);
    QVERIFY(pty.settings().c_cflag & CSTOPB);
    QVERIFY(first->port().isOpen());
}

void TestSerialPortDevice::missingDevice()
{
    // A path of this test's own: QSerialPort takes a lock file named after it.
    QTemporaryDir dir;
    const QString missing = dir.filePath("kambulot-port");
    PtyLibrary pl(missing);
    QCOMPARE(pl.lib.OPENCOM(5, 9600, 0, 8, 0, 1000, 1), int16_t(0));
    QCOMPARE(pl.lib.lastOpenFailure(), LineFailure::Missing);
    pl.lib.DTR(5, 1);
    QCOMPARE(pl.lib.DSR(5), int16_t(0));
}

void TestSerialPortDevice::deviceHeldByAnother()
{
    PseudoTerminal pty;
    PtyLibrary holder(pty.slavePath());
    QVERIFY(holder.lib.OPENCOM(1, 9600, 0, 8, 0, 1000, 1) != 0);

    PtyLibrary second(pty.slavePath());
    QCOMPARE(second.lib.OPENCOM(2, 9600, 0, 8, 0, 1000, 1), int16_t(0));
    QCOMPARE(second.lib.lastOpenFailure(), LineFailure::InUse);

    // Once released, it opens.
    holder.lib.CLOSECOM(1);
    QVERIFY(second.lib.OPENCOM(2, 9600, 0, 8, 0, 1000, 1) != 0);
}

void TestSerialPortDevice::closeTwiceAndReopen()
{
    PseudoTerminal pty;
    PtyLibrary pl(pty.slavePath());
    QVERIFY(pl.lib.OPENCOM(1, 9600, 0, 8, 0, 1000, 1) != 0);
    pl.lib.CLOSECOM(1);
    pl.lib.CLOSECOM(1);
    // Released for good: another holder can have it now.
    PtyLibrary other(pty.slavePath());
    QVERIFY(other.lib.OPENCOM(1, 9600, 0, 8, 0, 1000, 1) != 0);
    other.lib.CLOSECOM(1);
    QVERIFY(pl.lib.OPENCOM(1, 9600, 0, 8, 0, 1000, 1) != 0);
    QCOMPARE(pl.devicesMade, 2); // a fresh device, not the closed one
    QVERIFY(pl.last->port().isOpen());
}

void TestSerialPortDevice::txdIsTheBreak()
{
    // TXD as a plain output: "on" is the break condition, asked of the port as such.
    PseudoTerminal pty;
    SerialPortDevice device(pty.slavePath());
    QVERIFY(device.open().ok());
    QVERIFY(device.setOutput(OutputLine::Txd, true).ok());
    QVERIFY(device.port().isBreakEnabled());
    QVERIFY(device.setOutput(OutputLine::Txd, false).ok());
    QVERIFY(!device.port().isBreakEnabled());
}

void TestSerialPortDevice::unguardedOutputsAreNoticed()
{
    PseudoTerminal pty;
    Guardian guardian(KAMBULOT_GUARDIAN);
    QVERIFY(guardian.pid() > 0);
    PtyLibrary guarded(pty.slavePath(), &guardian);
    QVERIFY(guarded.lib.OPENCOM(1, 9600, 0, 8, 0, 1000, 1) != 0);
    QCOMPARE(QString::fromStdString(guarded.lib.portNotice(1)),
             "COM1 (" + pty.slavePath() +
                 "): its outputs are guarded: should this program be killed, its guardian "
                 "switches them off");
    QVERIFY(guarded.lib.guarded());

    // The guardian dies: the panel runs on, and says its outputs are no longer guarded.
    ::kill(guardian.pid(), SIGKILL);
    QTRY_VERIFY(!guarded.lib.guarded());
    QVERIFY(QString::fromStdString(guarded.lib.portNotice(1)).contains("not guarded"));
    guarded.lib.DTR(1, 1);
    guarded.lib.CLOSECOM(1);

    // None could be started at all.
    PtyLibrary unguarded(pty.slavePath());
    QVERIFY(unguarded.lib.OPENCOM(1, 9600, 0, 8, 0, 1000, 1) != 0);
    QCOMPARE(QString::fromStdString(unguarded.lib.portNotice(1)),
             "COM1 (" + pty.slavePath() +
                 "): its outputs are not guarded: if this program is killed, the break on TXD "
                 "may stay on");
}

void TestSerialPortDevice::hangUpLetsGoAtOnce()
{
    PseudoTerminal pty;
    const QString slave = pty.slavePath();
    PtyLibrary pl(slave);
    QVERIFY(pl.lib.OPENCOM(1, 9600, 0, 8, 0, 1000, 1) != 0);
    auto held = [&slave] { return processHolds(0, slave); };
    QVERIFY(held());

    // Noticed as it happens, from the event loop, with no call to the library: the device is
    // closed, so its node is free for the adapter's return.
    pty.hangUp();
    QTRY_VERIFY(QString::fromStdString(pl.lib.portNotice(1)).contains("the device was unplugged"));
    QVERIFY(!held());
}

void TestSerialPortDevice::watcherStopsWhateverTheSignals_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("leftBehind");
    // Its own thread unblocks the signal: the stop ends the wait, as ever.
    QTest::newRow("blocked where the watcher was made") << "blocked" << false;
    // Nothing can end the wait now: the stop gives up after a moment, says so, and the close
    // goes on.
    QTest::newRow("ignored by another part of the program") << "ignored" << true;
}

void TestSerialPortDevice::watcherStopsWhateverTheSignals()
{
    QFETCH(QString, mode);
    QFETCH(bool, leftBehind);
    QTemporaryDir dir;
    PseudoTerminal pty;
    QVERIFY(dir.isValid() && pty.isValid());
    QFile inputs(dir.filePath("inputs"));
    QVERIFY(inputs.open(QIODevice::WriteOnly) && inputs.write("0 0 0 0 0 0 0 0\n") > 0);
    inputs.close();
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LD_PRELOAD", MODEM_SHIM);
    env.insert("KAMBULOT_MODEM_PTYS", pty.slavePath());
    env.insert("KAMBULOT_MODEM_INPUTS", inputs.fileName());
    run.setProcessEnvironment(env);
    run.start(WATCHER_STOP, {pty.slavePath(), mode});
    QVERIFY2(run.waitForFinished(60000), "the close still waits for the watcher after 60 s");
    const QString said = QString::fromLocal8Bit(run.readAllStandardError());
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(run.readAllStandardOutput(), QByteArray("closed\n"));
    QVERIFY2(said.contains("left behind") == leftBehind, qPrintable(said));
}

QTEST_GUILESS_MAIN(TestSerialPortDevice)
#include "tst_serial_port_device.moc"
