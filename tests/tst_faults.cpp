// SPDX-License-Identifier: MIT
// Faults the panel must ride out: a device that vanishes and comes back, and every way an open
// can fail, each with its kind and the remedy the status's reason offers.
#include "failure_kind.h"
#include "line_control.h"
#include "serial_line_library.h"
#include "support/device_maps.h"
#include "support/fake_controls.h"
#include "support/modem_pty.h"
#include "support/pseudo_terminal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(LineFailure)

namespace {

// A USB adapter on a test bench: it can be pulled out and plugged back in.
struct Adapter {
    bool present = true;
    int deviceCalls = 0;
    int opens = 0;
    int presenceChecks = 0;
    LineSettings settings;
    bool dtr = false, rts = false, txd = false;
};

class AdapterDevice final : public LineDevice {
public:
    explicit AdapterDevice(Adapter &adapter) : m_adapter(adapter) {}

    DeviceStatus apply(const LineSettings &settings) override
    {
        if (!reached())
            return {LineFailure::Missing, "No such file or directory", {}};
        m_adapter.settings = settings;
        return {};
    }
    DeviceStatus open() override
    {
        if (!reached())
            return {LineFailure::Missing, "No such file or directory", {}};
        ++m_adapter.opens;
        return {};
    }
    void close() override {}
    DeviceStatus setOutput(OutputLine line, bool on) override
    {
        if (!reached())
            return gone();
        (line == OutputLine::Dtr   ? m_adapter.dtr
         : line == OutputLine::Rts ? m_adapter.rts
                                   : m_adapter.txd) = on;
        return {};
    }
    DeviceStatus readInput(InputLine line, bool &active) override
    {
        if (!reached())
            return gone();
        active = line == InputLine::Cts ? m_adapter.rts : m_adapter.dtr;
        return {};
    }

private:
    static DeviceStatus gone() { return {LineFailure::Unplugged, "Input/output error", {}}; }
    bool reached()
    {
        ++m_adapter.deviceCalls;
        return m_adapter.present;
    }
    Adapter &m_adapter;
};

// A bench of USB serial adapters as the kernel shows them: device nodes under dev/, and sysfs
// entries under sys/ that lead from each tty to its adapter's vendor, product, serial number
// and USB port.
class UsbBench {
public:
    QString node(const QString &name) const { return m_dir.filePath("dev/" + name); }
    AdapterDirectory directory() const
    {
        return {m_dir.filePath("sys").toStdString(), m_dir.filePath("dev").toStdString()};
    }

    // "ttyUSB1:1-2:A50285BI" (name, USB port, serial number, which may be empty)
    void plug(const QString &adapter)
    {
        const QStringList parts = adapter.split(':');
        const QString name = parts[0], usbPort = parts[1], serial = parts[2];
        const QString usbDevice = m_dir.filePath("sys/devices/usb1/" + usbPort);
        const QString tty = usbDevice + "/" + usbPort + ":1.0/" + name + "/tty/" + name;
        QDir().mkpath(tty);
        QDir().mkpath(m_dir.filePath("sys/class/tty"));
        QDir().mkpath(m_dir.filePath("dev"));
        write(usbDevice + "/idVendor", "0403");
        write(usbDevice + "/idProduct", "6001");
        if (!serial.isEmpty())
            write(usbDevice + "/serial", serial.toUtf8());
        QFile::link(tty, m_dir.filePath("sys/class/tty/" + name));
        write(node(name), "");
        m_usbPorts[name] = usbDevice;
    }
    void unplug(const QString &name)
    {
        QFile::remove(node(name));
        QFile::remove(m_dir.filePath("sys/class/tty/" + name));
        QDir(m_usbPorts.take(name)).removeRecursively();
    }

private:
    static void write(const QString &path, const QByteArray &text)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(text + "\n");
    }

    QTemporaryDir m_dir;
    QMap<QString, QString> m_usbPorts;
};

// A device on that bench: there while its node is, unplugged once it's gone.
class BenchDevice final : public LineDevice {
public:
    BenchDevice(const std::string &path, QStringList &opened) : m_path(path), m_opened(opened) {}

    DeviceStatus apply(const LineSettings &) override { return {}; }
    DeviceStatus open() override
    {
        if (!QFile::exists(QString::fromStdString(m_path)))
            return {LineFailure::Missing, "No such file or directory", {}};
        m_opened << QFileInfo(QString::fromStdString(m_path)).fileName();
        return {};
    }
    void close() override {}
    DeviceStatus setOutput(OutputLine, bool) override { return reached(); }
    DeviceStatus readInput(InputLine, bool &active) override
    {
        active = false;
        return reached();
    }

private:
    DeviceStatus reached() const
    {
        if (QFile::exists(QString::fromStdString(m_path)))
            return {};
        return {LineFailure::Unplugged, "Input/output error", {}};
    }
    std::string m_path;
    QStringList &m_opened;
};

} // namespace

class TestFaults : public QObject {
    Q_OBJECT

private slots:
    void unplugAndReplug();
    void replugFindsTheSameAdapter_data();
    void replugFindsTheSameAdapter();
    void openFailures_data();
    void openFailures();
    void failureKinds_data();
    void failureKinds();
    void otherProgramsLocks_data();
    void otherProgramsLocks();
};

void TestFaults::unplugAndReplug()
{
    Adapter adapter;
    LineLibrarySeams::Clock::time_point now{};
    SerialLineLibrary lines(
        everyPortIs("/dev/kambulot-usb"),
        {.makeDevice =
             [&adapter](const std::string &) { return std::make_unique<AdapterDevice>(adapter); },
         .deviceExists =
             [&adapter](const std::string &) {
                 ++adapter.presenceChecks;
                 return adapter.present;
             },
         .now = [&now] { return now; }});
    Journal journal;
    FakeControls controls(journal);
    LineControl logic(lines, controls);
    controls.selector = {"1", "19200", "2", "7", "2", "1"};
    controls.switches = {1, 0, 0};

    logic.openPort();
    QCOMPARE(controls.status, std::string("COM OPEN"));
    logic.pollTick();
    QCOMPARE(controls.indicators, (std::array<int, 4>{1, 0, 1, 1}));

    // Pulled out: one failing call, then the device is left alone; the panel ticks on and
    // shows the inputs as inactive.
    adapter.present = false;
    adapter.deviceCalls = 0;
    logic.pollTick();
    QCOMPARE(adapter.deviceCalls, 1);
    QCOMPARE(controls.indicators, (std::array<int, 4>{0, 0, 0, 0}));
    QCOMPARE(controls.stateTexts[0], std::string("ZAPNUTO"));
    // The caption stays; its reason tells what is going on.
    QCOMPARE(controls.status, std::string("COM OPEN"));
    QCOMPARE(QString::fromStdString(controls.reason),
             "COM1 (/dev/kambulot-usb): the device was unplugged. Waiting for it to come back.");
    now += 500ms;
    logic.pollTick();
    QCOMPARE(adapter.deviceCalls, 1);
    QCOMPARE(adapter.presenceChecks, 0); // not due yet

    // At most one look a second for its return, and none at the device while it is away.
    now += 500ms;
    logic.pollTick();
    logic.pollTick();
    QCOMPARE(adapter.presenceChecks, 1);
    QCOMPARE(adapter.deviceCalls, 1);

    // Plugged back in: reopened at the first routine call that is due, with the last settings,
    // and the relays follow their switches again at that same tick.
    adapter.present = true;
    now += 500ms;
    logic.pollTick();
    QCOMPARE(adapter.opens, 1);
    QCOMPARE(controls.indicators, (std::array<int, 4>{0, 0, 0, 0}));
    now += 500ms;
    logic.pollTick();
    QCOMPARE(adapter.opens, 2);
    QCOMPARE(adapter.settings, (LineSettings{19200, 2, 7, 2}));
    QVERIFY(adapter.dtr);
    QCOMPARE(controls.indicators, (std::array<int, 4>{1, 0, 1, 1}));
    QCOMPARE(controls.status, std::string("COM OPEN"));
    QCOMPARE(controls.reason, std::string());

    // Pulled again, then the program ends: the close neither crashes nor hammers the device.
    adapter.present = false;
    logic.pollTick();
    adapter.deviceCalls = 0;
    logic.closeDown();
    QCOMPARE(adapter.deviceCalls, 0);
}

namespace {

// A process id that no longer runs: a child that has ended and been reaped.
pid_t deadProcess()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

// Opens port 1 on the device in another process, as the nobody user when this one is root:
// root may open anything and removes any stale lock, so a user's faults need a user.
std::pair<LineFailure, QString> probeAsUser(const QString &device)
{
    QProcess probe;
    if (::geteuid() == 0)
        probe.start("setpriv",
                    {"--reuid=65534", "--regid=65534", "--clear-groups", LINE_PROBE, device});
    else
        probe.start(LINE_PROBE, {device});
    if (!probe.waitForFinished(20000))
        return {LineFailure::None, "probe did not finish"};
    const QString out = QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed();
    return {LineFailure(out.section(' ', 0, 0).toInt()), out.section(' ', 1)};
}

// Whether this test has a lock directory of its own (tests/support/private_locks.sh).
bool privateLocks()
{
    return qEnvironmentVariable("KAMBULOT_PRIVATE_LOCKS") == "1";
}

// Why this run has no lock directory of its own, as the wrapper that makes one found it.
QByteArray noPrivateLocks()
{
    const QString why = qEnvironmentVariable("KAMBULOT_PRIVATE_LOCKS_WHY");
    return (why.isEmpty() ? QString("started without the wrapper that makes one") : why).toUtf8();
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

} // namespace

void TestFaults::replugFindsTheSameAdapter_data()
{
    QTest::addColumn<QString>("adapter");     // plugged at the open, as ttyUSB0
    QTest::addColumn<QStringList>("replugs"); // plugged while it is away
    QTest::addColumn<QString>("reopened");    // the node opened again, or none
    QTest::addColumn<QString>("notice");      // a part of the status's reason then

    QTest::newRow("back under the same name")
        << "ttyUSB0:1-1:A50285BI" << QStringList{"ttyUSB0:1-1:A50285BI"} << "ttyUSB0"
        << "";
    QTest::newRow("back under a new name")
        << "ttyUSB0:1-1:A50285BI" << QStringList{"ttyUSB1:1-1:A50285BI"} << "ttyUSB1"
        << "/dev/ttyUSB1): the adapter came back under another name";
    QTest::newRow("another adapter took the old name")
        << "ttyUSB0:1-1:A50285BI" << QStringList{"ttyUSB0:1-2:FT9XQ2KL"} << ""
        << "the device was unplugged";
    QTest::newRow("identical adapters without serials, told apart by their USB port")
        << "ttyUSB0:1-1:" << QStringList{"ttyUSB0:1-2:", "ttyUSB1:1-1:"} << "ttyUSB1"
        << "/dev/ttyUSB1): the adapter came back under another name";
    QTest::newRow("a different adapter in the same USB port")
        << "ttyUSB0:1-1:A50285BI" << QStringList{"ttyUSB1:1-1:FT9XQ2KL"} << ""
        << "the device was unplugged";
}

void TestFaults::replugFindsTheSameAdapter()
{
    QFETCH(QString, adapter);
    QFETCH(QStringList, replugs);
    QFETCH(QString, reopened);
    QFETCH(QString, notice);

    UsbBench bench;
    bench.plug(adapter);
    QStringList opened;
    LineLibrarySeams::Clock::time_point now{};
    SerialLineLibrary lines(everyPortIs(bench.node("ttyUSB0").toStdString()),
                            {.makeDevice =
                                 [&opened](const std::string &path) {
                                     return std::make_unique<BenchDevice>(path, opened);
                                 },
                             .now = [&now] { return now; },
                             .adapters = bench.directory()});
    QVERIFY(lines.OPENCOM(1, 9600, 0, 8, 0, 1000, 1) != 0);
    // Known by what sysfs says of it (and so told to Home Assistant).
    const QStringList plugged = adapter.split(':');
    QCOMPARE(QString::fromStdString(lines.adapterName(1)),
             "USB 0403:6001" + (plugged[2].isEmpty() ? QString() : ", serial " + plugged[2]) +
                 ", at " + plugged[1]);

    // Pulled out and, a moment later, plugged back in: the kernel may hand out another name.
    bench.unplug("ttyUSB0");
    lines.DTR(1, 1);
    for (const QString &replug : replugs)
        bench.plug(replug);
    opened.clear();
    now += SerialLineLibrary::kReconnectInterval;
    lines.DTR(1, 1);

    QCOMPARE(opened, reopened.isEmpty() ? QStringList{} : QStringList{reopened});
    const QString reason = QString::fromStdString(lines.portNotice(1))
                               .replace(QFileInfo(bench.node("x")).path(), "/dev");
    QVERIFY2(notice.isEmpty() ? reason.isEmpty() : reason.contains(notice), qPrintable(reason));
}

void TestFaults::openFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<LineFailure>("kind");
    QTest::addColumn<QString>("remedy"); // a part of the reason that names the cure

    QTest::newRow("missing") << "missing" << LineFailure::Missing
                             << "Check that the device is plugged in and that RS232_COM1 names it";
    QTest::newRow("no permission")
        << "no permission" << LineFailure::NoPermission << "sudo usermod -aG dialout $USER";
    QTest::newRow("held by another program")
        << "held" << LineFailure::InUse << "in use by tst_faults (process ";
    QTest::newRow("held, asked for under a symlink")
        << "held, symlink" << LineFailure::InUse << "in use by tst_faults (process ";
    QTest::newRow("stale lock") << "stale lock" << LineFailure::StaleLock
                                << ", which can't be removed. Remove that file as root.";
    QTest::newRow("long symlink, not held")
        << "long symlink" << LineFailure::NoModemLines << "so no relay can be switched";
    QTest::newRow("directory") << "directory" << LineFailure::NotASerialPort << "not a serial port";
    QTest::newRow("/dev/null") << "/dev/null" << LineFailure::NotASerialPort << "not a serial port";
    QTest::newRow("regular file") << "file" << LineFailure::NotASerialPort << "not a serial port";
    QTest::newRow("no modem lines")
        << "pty" << LineFailure::NoModemLines
        << "this device has no modem control lines, so no relay can be switched";
}

void TestFaults::openFailures()
{
    QFETCH(QString, fault);
    QFETCH(LineFailure, kind);
    QFETCH(QString, remedy);

    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    QTemporaryDir dir;
    QString device = pty.slavePath();
    std::unique_ptr<SerialLineLibrary> holder;
    std::unique_ptr<QFile> lockFile;

    if (fault == "missing") {
        device = dir.filePath("kambulot-tty");
    } else if (fault.startsWith("held")) {
        holder = std::make_unique<SerialLineLibrary>(
            everyPortIs(pty.slavePath().toStdString()),
            LineLibrarySeams{.makeDevice = [](const std::string &path) {
                return std::make_unique<ModemPty>(path);
            }});
        QVERIFY(holder->OPENCOM(1, 9600, 0, 8, 0, 1000, 1) != 0);
        if (fault.endsWith("symlink")) {
            device = dir.filePath("by-id-link");
            QVERIFY(QFile::link(pty.slavePath(), device));
        }
    } else if (fault == "long symlink") {
        QString path = dir.path();
        for (const char letter : {'a', 'b'}) {
            path += "/" + QString(120, QLatin1Char(letter));
            QVERIFY(QDir().mkpath(path));
        }
        device = path + "/usb-Some_Vendor_Some_Adapter_0123456789-if00-port0";
        QVERIFY(QFile::link(pty.slavePath(), device));
        QVERIFY(device.size() > 250);
    } else if (fault == "directory") {
        device = dir.path();
    } else if (fault == "/dev/null") {
        device = "/dev/null";
    } else if (fault == "file") {
        device = dir.filePath("plain-file");
        QFile file(device);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    LineFailure found = LineFailure::None;
    QString reason;
    if (fault == "no permission" || fault == "stale lock") {
        if (fault == "stale lock") {
            if (::geteuid() != 0 || !privateLocks())
                QSKIP(("a lock file the user can't remove needs another owner and a lock "
                       "directory of the test's own: " +
                       noPrivateLocks())
                          .constData());
            // Left by a process that has ended, in the lock directory's name for this pty.
            QVERIFY(::chmod(pty.slavePath().toLocal8Bit().constData(), 0666) == 0);
            const QString name = QString(pty.slavePath()).mid(5).replace('/', '_');
            lockFile = std::make_unique<QFile>("/var/lock/LCK.." + name);
            QVERIFY(lockFile->open(QIODevice::WriteOnly));
            lockFile->write(QByteArray::number(deadProcess()) + "\nkambulot\n" +
                            QSysInfo::machineHostName().toUtf8() + "\n");
            lockFile->close();
        } else {
            // No one but root may open it, its owner included.
            QVERIFY(::chmod(pty.slavePath().toLocal8Bit().constData(), 0) == 0);
        }
        std::tie(found, reason) = probeAsUser(device);
        if (lockFile)
            lockFile->remove();
    } else {
        SerialLineLibrary lines(everyPortIs(device.toStdString()));
        Journal journal;
        FakeControls controls(journal);
        LineControl logic(lines, controls);
        logic.openPort();
        found = lines.lastOpenFailure();
        reason = QString::fromStdString(controls.reason);
        QCOMPARE(controls.status, std::string("COM CHYBA"));
        // A device that failed to open is not left open: the pty can be had by another.
        if (fault == "pty") {
            SerialLineLibrary other(everyPortIs(device.toStdString()),
                                    {.makeDevice = [](const std::string &path) {
                                        return std::make_unique<ModemPty>(path);
                                    }});
            QVERIFY(other.OPENCOM(1, 9600, 0, 8, 0, 1000, 1) != 0);
        }
    }
    QCOMPARE(found, kind);
    QVERIFY2(reason.startsWith("COM1 ("), qPrintable(reason));
    QVERIFY2(reason.contains(remedy), qPrintable(reason));
}

void TestFaults::failureKinds_data()
{
    using Step = FailureFacts::Step;
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("toolkitError");
    QTest::addColumn<QString>("lock"); // "none", "live", "stale" or "no directory"
    QTest::addColumn<LineFailure>("kind");
    QTest::addColumn<QString>("told"); // a part of what the status tells

    const int none = QSerialPort::NoError;
    const int permission = QSerialPort::PermissionError;
    QTest::newRow("no such path") << int(Step::Resolve) << ENOENT << none << "none"
                                  << LineFailure::Missing << "No such file or directory";
    QTest::newRow("path not searchable") << int(Step::Resolve) << EACCES << none << "none"
                                         << LineFailure::NoPermission << "Permission denied";
    QTest::newRow("symlink loop") << int(Step::Resolve) << ELOOP << none << "none"
                                  << LineFailure::Other << "symbolic links";
    QTest::newRow("no writable lock directory")
        << int(Step::Lock) << 0 << none << "no directory" << LineFailure::Other
        << "no lock directory can be written (tried /var/lock, /etc/locks";
    QTest::newRow("another program's live lock")
        << int(Step::Lock) << 0 << none << "live" << LineFailure::InUse
        << "in use by minicom (process 4242)";
    QTest::newRow("device not for this user") << int(Step::Open) << EACCES << permission << "none"
                                              << LineFailure::NoPermission << "Permission denied";
    QTest::newRow("held exclusively") << int(Step::Open) << EBUSY << permission << "none"
                                      << LineFailure::InUse << "in use by another program";
    QTest::newRow("stale lock in the toolkit's way")
        << int(Step::Open) << EACCES << permission << "stale" << LineFailure::StaleLock
        << "stale lock file, /run/lock/LCK..ttyUSB0, which can't be removed";
    QTest::newRow("the toolkit's lock, taken meanwhile")
        << int(Step::Open) << 0 << permission << "none" << LineFailure::InUse
        << "in use by another program";
    QTest::newRow("a directory") << int(Step::Open) << EISDIR << int(QSerialPort::OpenError)
                                 << "none" << LineFailure::NotASerialPort << "not a serial port";
    QTest::newRow("not a terminal") << int(Step::Open) << ENOTTY << none << "none"
                                    << LineFailure::NotASerialPort << "not a serial port";
    QTest::newRow("gone before the open")
        << int(Step::Open) << 0 << int(QSerialPort::DeviceNotFoundError) << "none"
        << LineFailure::Missing << "";
    QTest::newRow("settings refused") << int(Step::Apply) << EINVAL << none << "none"
                                      << LineFailure::RefusedSetting << "refused these settings";
    QTest::newRow("unplugged during the settings")
        << int(Step::Apply) << EIO << none << "none" << LineFailure::Unplugged << "unplugged";
    QTest::newRow("unplugged at a line")
        << int(Step::Lines) << EIO << none << "none" << LineFailure::Unplugged << "unplugged";
    QTest::newRow("unplugged, only the toolkit knows")
        << int(Step::Lines) << 0 << int(QSerialPort::ResourceError) << "none"
        << LineFailure::Unplugged << "unplugged";
    QTest::newRow("a pty's lines") << int(Step::Lines) << ENOTTY << none << "none"
                                   << LineFailure::NoModemLines << "no modem control lines";
}

void TestFaults::failureKinds()
{
    QFETCH(int, step);
    QFETCH(int, error);
    QFETCH(int, toolkitError);
    QFETCH(QString, lock);
    QFETCH(LineFailure, kind);
    QFETCH(QString, told);

    FailureFacts facts;
    facts.step = FailureFacts::Step(step);
    facts.error = error;
    facts.toolkitError = QSerialPort::SerialPortError(toolkitError);
    facts.words = error ? std::strerror(error) : "";
    facts.lock.directories = "/var/lock, /etc/locks, /run/lock";
    if (lock != "no directory")
        facts.lock.directory = "/run/lock";
    if (lock == "live")
        facts.lock.holder = {"/run/lock/LCK..ttyUSB0", 4242, true, "minicom"};
    else if (lock == "stale")
        facts.lock.holder = {"/run/lock/LCK..ttyUSB0", 4242, false, {}};
    const DeviceStatus status = classifyFailure(facts);
    QCOMPARE(status.kind, kind);
    const QString text = QString::fromStdString(status.detail + " " + status.words);
    QVERIFY2(text.contains(told), qPrintable(text));
}

void TestFaults::otherProgramsLocks_data()
{
    QTest::addColumn<QByteArray>("lock"); // %1 stands for the holder's PID
    QTest::addColumn<QString>("holder");  // "live", "dead" or none
    QTest::addColumn<LineFailure>("kind");
    QTest::addColumn<bool>("leftAlone"); // the lock file is as it was, during and after

    QTest::newRow("ten-column PID of a live program")
        << QByteArray("%1\n") << "live" << LineFailure::InUse << true;
    QTest::newRow("bare PID of a live program")
        << QByteArray("%1\n") << "live" << LineFailure::InUse << true;
    QTest::newRow("the toolkit's form, a live program")
        << QByteArray("%1\nminicom\nbench-pc\n") << "live" << LineFailure::InUse << true;
    QTest::newRow("stale: the program has ended")
        << QByteArray("%1\n") << "dead" << LineFailure::None << false;
    QTest::newRow("no lock") << QByteArray() << "" << LineFailure::None << false;
    // Read as a pid_t it would be -1, and kill(-1, 0) asks about every process there is.
    QTest::newRow("a number no process can have")
        << QByteArray("4294967295\n") << "" << LineFailure::None << false;
}

void TestFaults::otherProgramsLocks()
{
    // Another serial program holds the pty and wrote its lock the way such programs do; the
    // panel must refuse the port, and never rewrite or remove that lock.
    QFETCH(QByteArray, lock);
    QFETCH(QString, holder);
    QFETCH(LineFailure, kind);
    QFETCH(bool, leftAlone);
    if (::geteuid() != 0 || !privateLocks())
        QSKIP(("lock files need a lock directory of the test's own: " + noPrivateLocks())
                  .constData());

    QTemporaryDir dir;
    PseudoTerminal pty;
    QVERIFY(pty.isValid());
    // A program whose command name is minicom.
    const QString minicom = dir.filePath("minicom");
    QVERIFY(QFile::copy("/bin/sleep", minicom));
    QProcess live;
    long pid = 0;
    if (holder == "live") {
        live.start(minicom, {"60"});
        QVERIFY(live.waitForStarted());
        pid = long(live.processId());
    } else if (holder == "dead") {
        pid = long(deadProcess());
    }
    QString number = QString::number(pid);
    if (QTest::currentDataTag() == QLatin1String("ten-column PID of a live program"))
        number = number.rightJustified(10);
    const QByteArray bytes =
        lock.isEmpty() ? QByteArray("(none)") : QString::fromLatin1(lock).arg(number).toLatin1();
    const QString lockFile = "/var/lock/LCK.." + pty.slavePath().mid(5).replace('/', '_');
    if (!lock.isEmpty()) {
        QFile file(lockFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    {
        SerialLineLibrary lines(everyPortIs(pty.slavePath().toStdString()),
                                {.makeDevice = [](const std::string &path) {
                                    return std::make_unique<ModemPty>(path);
                                }});
        const int16_t opened = lines.OPENCOM(1, 9600, 0, 8, 0, 1000, 1);
        QCOMPARE(lines.lastOpenFailure(), kind);
        QCOMPARE(opened != 0, kind == LineFailure::None);
        if (kind == LineFailure::InUse)
            QCOMPARE(lines.lastOpenError(), "COM1 (" + pty.slavePath().toStdString() +
                                                "): in use by minicom (process " +
                                                std::to_string(pid) +
                                                "). Close the other "
                                                "program, or choose another port.");
        if (leftAlone) {
            QCOMPARE(contentsOf(lockFile), bytes);
        } else {
            // The panel's own lock, readable by those programs: its PID on the first line.
            QCOMPARE(contentsOf(lockFile).split('\n').value(0).trimmed(),
                     QByteArray::number(QCoreApplication::applicationPid()));
        }
        lines.CLOSECOM(1);
    }
    QCOMPARE(contentsOf(lockFile), leftAlone ? bytes : QByteArray("(none)"));
    live.kill();
    live.waitForFinished();
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
