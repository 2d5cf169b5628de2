// SPDX-License-Identifier: MIT
// The routines over the loopback plug and an injected mapping: no real device is reached.
#include "device_map.h"
#include "driver_traits.h"
#include "failure_text.h"
#include "serial_line_library.h"
#include "support/device_maps.h"
#include "support/recording_device.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <optional>

namespace {

using Env = std::map<std::string, std::string>;

// Wraps a fixed name-to-value map as the lookup DeviceMap consults. A name that is absent gives
// std::nullopt, while a name set to "" gives an empty string, so the tests can tell "not set"
// apart from "set but empty".
DeviceMap::Environment environment(Env values)
{
    // The map is moved into the lambda, so the returned lookup owns its values and outlives the
    // caller's Env.
    return [values = std::move(values)](const std::string &name) -> std::optional<std::string> {
        const auto found = values.find(name);
        if (found == values.end())
            return std::nullopt;
        return found->second;
    };
}

// Builds a map that sends every port from kFirstPort to kLastPort to the loopback plug. It uses
// Platform::Other because that platform has no default device (see "other needs the variable"), so
// each port has to come from its variable and none can reach a real node.
DeviceMap allLoopback()
{
    Env env;
    for (int n = DeviceMap::kFirstPort; n <= DeviceMap::kLastPort; ++n)
        env["RS232_COM" + std::to_string(n)] = DeviceMap::kLoopback;
    return DeviceMap(environment(env), DeviceMap::Platform::Other);
}

// The four input levels of one port, in the same order inputsOf reads them. The defaulted == lets
// QCOMPARE compare a whole port at once.
struct Inputs {
    int16_t dsr, cts, dcd, ri;
    bool operator==(const Inputs &) const = default;
};

// Reads DSR, CTS, DCD and RI of one port. On a port that is not open, or is out of range, the
// tests expect all four to read 0.
Inputs inputsOf(RS232 &lib, int16_t port)
{
    return {lib.DSR(port), lib.CTS(port), lib.DCD(port), lib.RI(port)};
}

// QCOMPARE finds this overload by argument lookup to print an Inputs when a comparison fails.
// QTest frees the returned string with delete[], so it must come from qstrdup. For example, {1, 0,
// 1, 1} prints as "DSR=1 CTS=0 DCD=1 RI=1".
char *toString(const Inputs &in) // for QCOMPARE messages
{
    return qstrdup(QByteArray("DSR=%1 CTS=%2 DCD=%3 RI=%4")
                       .replace("%1", QByteArray::number(in.dsr))
                       .replace("%2", QByteArray::number(in.cts))
                       .replace("%3", QByteArray::number(in.dcd))
                       .replace("%4", QByteArray::number(in.ri)));
}

} // namespace

// This is needed so that Inputs can be a QTest data column (addColumn<Inputs>) and be fetched back
// with QFETCH.
Q_DECLARE_METATYPE(Inputs)

class TestLineLibrary : public QObject {
    Q_OBJECT

private slots:
    void mapsPortsToDevices_data();
    void mapsPortsToDevices();
    void loopbackWiring_data();
    void loopbackWiring();
    void freshOpenSwitchesOutputsOff();
    void deviceJournalOfOpenAndClose();
    void letsGoWithEveryOutputOff_data();
    void letsGoWithEveryOutputOff();
    void settingsChangeGivesTheLevelsAgain();
    void reopenKeepsLineLevels();
    void rejectsArguments_data();
    void rejectsArguments();
    void portsWithoutAnOpenDeviceAreHarmless();
    void closeReleasesThePortAndMayRepeat();
    void loopbackInAnyCase();
    void failureTexts_data();
    void failureTexts();
    void driverTraits_data();
    void driverTraits();
};

// Only RS232_COM3 is ever set. A null QString in the "variable" column leaves it unset, and ""
// sets it empty; the two cases are expected to fail with different errors.
void TestLineLibrary::mapsPortsToDevices_data()
{
    QTest::addColumn<int>("platform");
    QTest::addColumn<QString>("variable"); // value of RS232_COM3, or null for unset
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("error");

    // Platforms travel through the data as ints and are cast back to DeviceMap::Platform in the
    // test.
    const int linux = int(DeviceMap::Platform::Linux);
    const int windows = int(DeviceMap::Platform::Windows);
    const int other = int(DeviceMap::Platform::Other);
    QTest::newRow("path") << linux << "/dev/pts/7" << 3 << "/dev/pts/7"
                          << "";
    QTest::newRow("loopback") << linux << "loopback" << 3 << "loopback"
                              << "";
    // Linux counts its nodes from 0: COM3 defaults to /dev/ttyS2, and COM1 (next row) to
    // /dev/ttyS0. Windows keeps the number as it is: COM3.
    QTest::newRow("linux default") << linux << QString() << 3 << "/dev/ttyS2"
                                   << "";
    QTest::newRow("linux first") << linux << QString() << 1 << "/dev/ttyS0"
                                 << "";
    QTest::newRow("windows default") << windows << QString() << 3 << "COM3"
                                     << "";
    QTest::newRow("other needs the variable") << other << QString() << 3 << ""
                                              << "RS232_COM3 is not set";
    QTest::newRow("empty is no device") << linux << "" << 3 << ""
                                        << "RS232_COM3 is empty";
    // Both ends of the range are checked. Ports 0 and 8 fall just outside 1 to 7 and give the same
    // error, whatever the platform.
    QTest::newRow("port 0") << linux << QString() << 0 << ""
                            << "no such port (1 to 7)";
    QTest::newRow("port 8") << linux << QString() << 8 << ""
                            << "no such port (1 to 7)";
}

void TestLineLibrary::mapsPortsToDevices()
{
    QFETCH(int, platform);
    QFETCH(QString, variable);
    QFETCH(int, port);
    QFETCH(QString, device);
    QFETCH(QString, error);

    Env env;
    if (!variable.isNull())
        env["RS232_COM3"] = variable.toStdString();
    // Each row builds its own map from its own environment, so no row's variable leaks into the
    // next.
    const DeviceMap map(environment(env), DeviceMap::Platform(platform));
    // A lookup fills exactly one of device and error. The test compares both, so a row expecting
    // an error also checks that no device came with it.
    const DeviceLookup found = map.lookup(port);
    QCOMPARE(QString::fromStdString(found.device), device);
    QCOMPARE(QString::fromStdString(found.error), error);
}

// These rows fix the plug's wiring: DTR feeds DSR, DCD and RI, RTS feeds CTS, and TXD feeds
// nothing.
void TestLineLibrary::loopbackWiring_data()
{
    QTest::addColumn<int>("dtr");
    QTest::addColumn<int>("rts");
    QTest::addColumn<int>("txd");
    QTest::addColumn<Inputs>("inputs");

    QTest::newRow("all off") << 0 << 0 << 0 << Inputs{0, 0, 0, 0};
    QTest::newRow("DTR") << 1 << 0 << 0 << Inputs{1, 0, 1, 1};
    QTest::newRow("RTS") << 0 << 1 << 0 << Inputs{0, 1, 0, 0};
    QTest::newRow("TXD reaches no input") << 0 << 0 << 1 << Inputs{0, 0, 0, 0};
    QTest::newRow("all on") << 1 << 1 << 1 << Inputs{1, 1, 1, 1};
    // Levels are taken as booleans. DTR at -1 and RTS at 2 both count as on, which lights all four
    // inputs.
    QTest::newRow("any nonzero level is on") << -1 << 2 << 0 << Inputs{1, 1, 1, 1};
}

void TestLineLibrary::loopbackWiring()
{
    QFETCH(int, dtr);
    QFETCH(int, rts);
    QFETCH(int, txd);
    QFETCH(Inputs, inputs);

    SerialLineLibrary lib(allLoopback());
    // A nonzero return means the open succeeded. The rejectsArguments rows show that 0 means it
    // was refused.
    QVERIFY(lib.OPENCOM(2, 9600, 0, 8, 0, 1000, 1) != 0);
    lib.DTR(2, int16_t(dtr));
    lib.RTS(2, int16_t(rts));
    lib.TXD(2, int16_t(txd));
    QCOMPARE(inputsOf(lib, 2), inputs);
    // Port 3 is mapped to loopback too but is never opened. It reading all zeros shows that port
    // 2's outputs do not reach it.
    QCOMPARE(inputsOf(lib, 3), (Inputs{0, 0, 0, 0})); // each port is a plug of its own
}

// DTR and RTS are raised before a close. After a fresh open, every input reads 0, so levels do not
// survive a close and reopen. An open that succeeds also leaves lastOpenError empty.
void TestLineLibrary::freshOpenSwitchesOutputsOff()
{
    SerialLineLibrary lib(allLoopback());
    QVERIFY(lib.OPENCOM(1, 9600, 0, 8, 0, 1000, 1) != 0);
    lib.DTR(1, 1);
    lib.RTS(1, 1);
    lib.CLOSECOM(1);
    QVERIFY(lib.OPENCOM(1, 9600, 0, 8, 0, 1000, 1) != 0);
    QCOMPARE(inputsOf(lib, 1), (Inputs{0, 0, 0, 0}));
    QCOMPARE(lib.lastOpenError(), std::string());
}

void TestLineLibrary::deviceJournalOfOpenAndClose()
{
    Journal journal;
    // The makeDevice seam replaces the real device with a RecordingDevice. That device writes each
    // step into the shared journal, so the test can check the order of device calls without
    // touching hardware.
    SerialLineLibrary lib(everyPortIs("/dev/kambulot-recorded"),
                          {.makeDevice = [&journal](const std::string &) {
                              return std::make_unique<RecordingDevice>(journal);
                          }});

    // The kernel raised DTR and RTS at the open: all three go off before anything else.
    QVERIFY(lib.OPENCOM(1, 19200, 2, 7, 2, 1000, 1) != 0);
    // Only the first five entries are checked. The settings are applied before the open, and the
    // three offs come right after it. In the journal, parity code 2, 7 data bits and stop-bit code
    // 2 appear as "7E2".
    QCOMPARE(journal.mid(0, 5),
             (QStringList{"apply 19200 7E2", "open", "DTR off", "RTS off", "TXD off"}));
}

void TestLineLibrary::letsGoWithEveryOutputOff_data()
{
    QTest::addColumn<QString>("road");
    QTest::newRow("CLOSECOM") << "CLOSECOM";
    QTest::newRow("teardown at the end of the program") << "teardown";
    QTest::newRow("a port given up for another") << "given up";
}

void TestLineLibrary::letsGoWithEveryOutputOff()
{
    // Whoever lets go of the device, a driver that keeps the break through a close (ftdi_sio)
    // must not leave relay C on, nor A and B on one that ignores HUPCL.
    QFETCH(QString, road);
    Journal journal;
    // The library is held in a std::optional so that reset() can run its destructor in the middle
    // of the test. The journal, declared first, outlives the library, so it can still be read
    // afterwards.
    std::optional<SerialLineLibrary> lib(std::in_place, everyPortIs("/dev/kambulot-recorded"),
                                         LineLibrarySeams{.makeDevice = [&](const std::string &) {
                                             return std::make_unique<RecordingDevice>(journal);
                                         }});
    QVERIFY(lib->OPENCOM(1, 9600, 0, 8, 0, 1000, 1) != 0);
    lib->DTR(1, 1);
    lib->RTS(1, 1);
    lib->TXD(1, 1);
    // On this road the port is let go by opening another one. Port 2 is then closed, so that its
    // own close steps come before the clear below.
    if (road == "given up") {
        QVERIFY(lib->OPENCOM(2, 9600, 0, 8, 0, 1000, 1) != 0); // port 1 is driven no more
        lib->CLOSECOM(2);
    }
    // The clear drops the open and the level changes, so the comparison below sees only what
    // letting go of port 1 writes.
    journal.clear();
    if (road == "CLOSECOM")
        lib->CLOSECOM(1);
    else
        lib.reset();
    // Every road must write the same sequence: TXD (the break) goes off first, then DTR and RTS,
    // and only then does the device close.
    QCOMPARE(journal, (QStringList{"TXD off", "DTR off", "RTS off", "close"}));
}

void TestLineLibrary::settingsChangeGivesTheLevelsAgain()
{
    // Like the 8250 and ftdi_sio drivers, this device drops the break when the settings change.
    Journal journal;
    // This is a raw view of the device the factory made. The library owns that device and keeps it
    // for as long as the port stays open, so the pointer stays usable through the final check.
    RecordingDevice *device = nullptr;
    SerialLineLibrary lib(everyPortIs("/dev/kambulot-recorded"),
                          {.makeDevice = [&](const std::string &) {
                              auto made = std::make_unique<RecordingDevice>(journal);
                              // This makes the recording device drop its break each time settings
                              // are applied, as the drivers named above do.
                              made->clearsBreakOnApply = true;
                              device = made.get();
                              return made;
                          }});
    QVERIFY(lib.OPENCOM(1, 9600, 0, 8, 0, 1000, 1) != 0);
    lib.DTR(1, 1);
    lib.RTS(1, 0);
    lib.TXD(1, 1);
    journal.clear();

    // Relay C stays on: the break is set again right after the settings, not at the next tick.
    QVERIFY(lib.OPENCOM(1, 19200, 2, 7, 2, 1000, 1) != 0);
    // Reopening a port that is already open applies the new settings in place, with no open or
    // close in the journal. It then writes all three current levels again, RTS off included, in
    // the order DTR, RTS, TXD.
    QCOMPARE(journal, (QStringList{"apply 19200 7E2", "DTR on", "RTS off", "TXD on"}));
    QVERIFY(device->txd);
}

void TestLineLibrary::reopenKeepsLineLevels()
{
    SerialLineLibrary lib(allLoopback());
    QVERIFY(lib.OPENCOM(1, 9600, 0, 8, 0, 1000, 1) != 0);
    lib.DTR(1, 1);
    // This is a reopen with different settings. DTR stays up, so the loopback still shows DSR, DCD
    // and RI on.
    QVERIFY(lib.OPENCOM(1, 19200, 2, 7, 2, 1000, 100) != 0);
    QCOMPARE(inputsOf(lib, 1), (Inputs{1, 0, 1, 1}));
    // A refused re-open leaves the open port as it was.
    QCOMPARE(lib.OPENCOM(1, 19200, 9, 7, 2, 1000, 100), int16_t(0));
    QCOMPARE(inputsOf(lib, 1), (Inputs{1, 0, 1, 1}));
}

void TestLineLibrary::rejectsArguments_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<QString>("reason");

    // A port out of range is reported without a device name, because the map found none. Every
    // other refusal names the device, here "(loopback)", and gives the accepted range.
    QTest::newRow("port 0") << 0 << 9600 << 0 << 8 << 0 << "COM0: no such port (1 to 7)";
    QTest::newRow("port 8") << 8 << 9600 << 0 << 8 << 0 << "COM8: no such port (1 to 7)";
    QTest::newRow("negative port") << -1 << 9600 << 0 << 8 << 0 << "COM-1: no such port (1 to 7)";
    QTest::newRow("baud 0") << 1 << 0 << 0 << 8 << 0
                            << "COM1 (loopback): baud rate 0 is not supported (above 0)";
    QTest::newRow("negative baud") << 1 << -9600 << 0 << 8 << 0
                                   << "COM1 (loopback): baud rate -9600 is not supported (above 0)";
    QTest::newRow("parity 5") << 1 << 9600 << 5 << 8 << 0
                              << "COM1 (loopback): parity code 5 is not supported (0 to 4)";
    QTest::newRow("parity -1") << 1 << 9600 << -1 << 8 << 0
                               << "COM1 (loopback): parity code -1 is not supported (0 to 4)";
    QTest::newRow("4 data bits") << 1 << 9600 << 0 << 4 << 0
                                 << "COM1 (loopback): 4 data bits are not supported (5 to 8)";
    QTest::newRow("9 data bits") << 1 << 9600 << 0 << 9 << 0
                                 << "COM1 (loopback): 9 data bits are not supported (5 to 8)";
    QTest::newRow("stop code 3") << 1 << 9600 << 0 << 8 << 3
                                 << "COM1 (loopback): stop-bit code 3 is not supported (0 to 2)";
}

void TestLineLibrary::rejectsArguments()
{
    QFETCH(int, port);
    QFETCH(int, baud);
    QFETCH(int, parity);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);
    QFETCH(QString, reason);

    SerialLineLibrary lib(allLoopback());
    QCOMPARE(lib.OPENCOM(int16_t(port), baud, int16_t(parity), int16_t(dataBits), int16_t(stopBits),
                         1000, 1),
             int16_t(0));
    QCOMPARE(QString::fromStdString(lib.lastOpenError()), reason);
    // Nothing was left open by the attempt.
    lib.DTR(int16_t(port), 1);
    QCOMPARE(lib.DSR(int16_t(port)), int16_t(0));
}

void TestLineLibrary::portsWithoutAnOpenDeviceAreHarmless()
{
    SerialLineLibrary lib(allLoopback());
    QVERIFY(lib.OPENCOM(1, 9600, 0, 8, 0, 1000, 1) != 0);
    // Ports 2 and 7 are valid but not open; 0, -5 and 32767 are out of range. Setting outputs,
    // reading inputs and closing must all do nothing on each of them.
    for (int16_t port : {int16_t(0), int16_t(2), int16_t(7), int16_t(-5), int16_t(32767)}) {
        lib.DTR(port, 1);
        lib.RTS(port, 1);
        lib.TXD(port, 1);
        QCOMPARE(inputsOf(lib, port), (Inputs{0, 0, 0, 0}));
        lib.CLOSECOM(port);
    }
    // The open port was not disturbed.
    QCOMPARE(inputsOf(lib, 1), (Inputs{0, 0, 0, 0}));
    // Port 1 still responds after all those calls: DTR lights DSR, DCD and RI as usual.
    lib.DTR(1, 1);
    QCOMPARE(inputsOf(lib, 1), (Inputs{1, 0, 1, 1}));
}

void TestLineLibrary::closeReleasesThePortAndMayRepeat()
{
    SerialLineLibrary lib(allLoopback());
    QVERIFY(lib.OPENCOM(4, 9600, 0, 8, 0, 1000, 1) != 0);
    lib.DTR(4, 1);
    lib.CLOSECOM(4);
    // A second close of a port that is already closed must do no harm.
    lib.CLOSECOM(4);
    QCOMPARE(inputsOf(lib, 4), (Inputs{0, 0, 0, 0}));
    // After a close, the port no longer reaches a device, so a raised DTR does not show on the
    // inputs.
    lib.DTR(4, 1); // no longer reaches a device
    QCOMPARE(inputsOf(lib, 4), (Inputs{0, 0, 0, 0}));
}

void TestLineLibrary::loopbackInAnyCase()
{
    // "LoopBack" in mixed case is still taken as the loopback plug, with RTS lighting CTS alone.
    SerialLineLibrary lib(everyPortIs("LoopBack"));
    QVERIFY(lib.OPENCOM(1, 9600, 0, 8, 0, 1000, 1) != 0);
    lib.RTS(1, 1);
    QCOMPARE(inputsOf(lib, 1), (Inputs{0, 1, 0, 0}));
}

void TestLineLibrary::failureTexts_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("node");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("text");

    const QString link = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    // The text has the form "COM<n> (<device>[, opened as <node>]): <what failed>. <usual cure>."
    // The cure for a missing device names RS232_COM<n> with the port given to failureText.
    QTest::newRow("bare name, opened under /dev")
        << "mydev"
        << "/dev/mydev" << int(LineFailure::Missing) << "No such file or directory"
        << ""
        << "COM3 (mydev, opened as /dev/mydev): No such file or directory. Check that the device "
           "is plugged in and that RS232_COM3 names it.";
    // A long device name is shortened to its first 29 characters, an ellipsis and its last 29, so
    // the node it resolved to stays readable.
    QTest::newRow("alias and the node behind it")
        << link << "/dev/ttyUSB0" << int(LineFailure::NoPermission) << "Permission denied"
        << ""
        << "COM3 (" + link.left(29) + "…" + link.right(29) +
               ", opened as /dev/ttyUSB0): Permission denied. Add your user to the dialout group "
               "(sudo usermod -aG dialout $USER), then log in again.";
    QTest::newRow("in use") << "/dev/ttyUSB0"
                            << "" << int(LineFailure::InUse) << ""
                            << "in use by minicom (process 4242)"
                            << "COM3 (/dev/ttyUSB0): in use by minicom (process 4242). Close the "
                               "other program, or choose another port.";
    // When there is a detail, it leads the sentence and the system's words follow in parentheses.
    // An empty node leaves out the "opened as" part.
    QTest::newRow("no modem lines")
        << "/dev/pts/4"
        << "" << int(LineFailure::NoModemLines) << "Inappropriate ioctl for device"
        << "this device has no modem control lines, so no relay can be switched"
        << "COM3 (/dev/pts/4): this device has no modem control lines, so no relay can be "
           "switched (Inappropriate ioctl for device). Use a serial port or a USB serial adapter "
           "with modem lines.";
    // The RefusedSetting kind adds no cure: the text ends with the reason itself.
    QTest::newRow("a refused setting has no usual cure")
        << "loopback"
        << "" << int(LineFailure::RefusedSetting) << "baud rate 0 is not supported (above 0)"
        << ""
        << "COM3 (loopback): baud rate 0 is not supported (above 0)";
}

void TestLineLibrary::failureTexts()
{
    QFETCH(QString, device);
    QFETCH(QString, node);
    QFETCH(int, kind);
    QFETCH(QString, words);
    QFETCH(QString, detail);
    QFETCH(QString, text);

    // DeviceStatus is built in the order kind, system words, detail.
    const DeviceStatus status{LineFailure(kind), words.toStdString(), detail.toStdString()};
    QCOMPARE(
        QString::fromStdString(failureText(3, device.toStdString(), node.toStdString(), status)),
        text);
}

// The expected traits come from the driver the sysfs links lead to, never from the node's name.
// For ftdi_sio, the lag depends on the latency timer: 16 ms gives 42 and 1 ms gives 12, which both
// match 10 plus twice the timer.
void TestLineLibrary::driverTraits_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("driver");
    QTest::addColumn<bool>("ringCountsEnds");
    QTest::addColumn<int>("countsLagMs");
    // A built-in port behind the serial core's own port and controller devices (kernel 6).
    QTest::newRow("8250 on PNP") << "/dev/ttyS0"
                                 << "serial" << true << 10;
    QTest::newRow("8250 on a board") << "/dev/ttyS1"
                                     << "dw-apb-uart" << true << 10;
    // Named ttyS, but by another driver: the name decides nothing.
    QTest::newRow("ttyS of another driver") << "/dev/ttyS5"
                                            << "imx-uart" << false << 64;
    QTest::newRow("FTDI, latency timer 16 ms") << "/dev/ttyUSB0"
                                               << "ftdi_sio" << false << 42;
    QTest::newRow("FTDI, latency timer 1 ms") << "/dev/ttyUSB1"
                                              << "ftdi_sio" << false << 12;
    QTest::newRow("CDC ACM") << "/dev/ttyACM0"
                             << "cdc_acm" << false << 64;
    QTest::newRow("the Pi's PL011") << "/dev/ttyAMA0"
                                    << "uart-pl011" << false << 64;
    // A pseudo-terminal has no class/tty entry in this sysfs. It gets no driver and the same
    // defaults as the drivers without a special rule (false, 64 ms).
    QTest::newRow("a pseudo-terminal") << "/dev/pts/3"
                                       << "" << false << 64;
}

void TestLineLibrary::driverTraits()
{
    QFETCH(QString, node);
    QFETCH(QString, driver);
    QFETCH(bool, ringCountsEnds);
    QFETCH(int, countsLagMs);
    // A sysfs of the test's own, laid out as the kernel does it.
    QTemporaryDir sys;
    QVERIFY(sys.isValid());
    QDir root(sys.path());
    // Creates the parent directories of the link's location, then the symbolic link itself, as
    // sysfs has its links.
    const auto link = [&](const QString &target, const QString &at) {
        QVERIFY(root.mkpath(QFileInfo(sys.filePath(at)).path()));
        QVERIFY(QFile::link(target, sys.filePath(at)));
    };
    const auto write = [&](const QString &at, const QByteArray &text) {
        QFile file(sys.filePath(at));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    };
    // Lays out one ordinary tty: class/tty/<name>/device points at the device directory, and that
    // directory's driver link points at the driver. For these ttys the nearest driver link is the
    // real one.
    const auto tty = [&](const QString &name, const QString &device, const QString &drv) {
        QVERIFY(root.mkpath("devices/" + device));
        QVERIFY(root.mkpath("bus/any/drivers/" + drv));
        link(sys.filePath("bus/any/drivers/" + drv), "devices/" + device + "/driver");
        link(sys.filePath("devices/" + device), "class/tty/" + name + "/device");
    };
    // ttyS0: the hardware's driver two levels up, the serial-base bus's port and ctrl below.
    QVERIFY(root.mkpath("devices/pnp0/00:04/00:04:0/00:04:0.0"));
    QVERIFY(root.mkpath("bus/pnp/drivers/serial"));
    QVERIFY(root.mkpath("bus/serial-base/drivers/port"));
    QVERIFY(root.mkpath("bus/serial-base/drivers/ctrl"));
    link(sys.filePath("bus/pnp/drivers/serial"), "devices/pnp0/00:04/driver");
    link(sys.filePath("bus/serial-base/drivers/ctrl"), "devices/pnp0/00:04/00:04:0/driver");
    link(sys.filePath("bus/serial-base"), "devices/pnp0/00:04/00:04:0/subsystem");
    link(sys.filePath("bus/serial-base/drivers/port"),
         "devices/pnp0/00:04/00:04:0/00:04:0.0/driver");
    link(sys.filePath("bus/serial-base"), "devices/pnp0/00:04/00:04:0/00:04:0.0/subsystem");
    link(sys.filePath("devices/pnp0/00:04/00:04:0/00:04:0.0"), "class/tty/ttyS0/device");
    tty("ttyS1", "platform/ff1a0000.serial", "dw-apb-uart");
    tty("ttyS5", "platform/30860000.serial", "imx-uart");
    tty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0", "ftdi_sio");
    write("devices/usb1/1-1/1-1:1.0/ttyUSB0/latency_timer", "16\n");
    tty("ttyUSB1", "usb1/1-2/1-2:1.0/ttyUSB1", "ftdi_sio");
    write("devices/usb1/1-2/1-2:1.0/ttyUSB1/latency_timer", "1\n");
    // For ttyACM0, the device link points at the USB interface directory itself rather than at a
    // ttyACM0 directory below it.
    tty("ttyACM0", "usb1/1-3/1-3:1.0", "cdc_acm");
    tty("ttyAMA0", "platform/fe201000.serial", "uart-pl011");

    // The call is qualified with :: because the slot driverTraits would otherwise hide the free
    // function of the same name. The sysfs root is passed in, so the real /sys is never read.
    const DriverTraits traits = ::driverTraits(node.toStdString(), sys.path().toStdString());
    QCOMPARE(QString::fromStdString(traits.driver), driver);
    QCOMPARE(traits.ringCountsEnds, ringCountsEnds);
    QCOMPARE(traits.countsLagMs, countsLagMs);
}

// Runs each private slot as a test function, with each _data slot supplying its rows. No GUI
// application object is needed.
QTEST_GUILESS_MAIN(TestLineLibrary)
#include "tst_line_library.moc"
