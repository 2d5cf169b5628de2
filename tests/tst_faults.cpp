// Faults the panel must ride out: a device that vanishes and comes back, one held by another
// program, one that isn't there, one without modem lines.
#include "line_control.h"
#include "serial_line_library.h"
#include "support/device_maps.h"
#include "support/fake_controls.h"
#include "support/pseudo_terminal.h"

#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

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
            return {DeviceStatus::Failed, "No such file or directory"};
        m_adapter.settings = settings;
        return {};
    }
    DeviceStatus open() override
    {
        if (!reached())
            return {DeviceStatus::Failed, "No such file or directory"};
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
    static DeviceStatus gone() { return {DeviceStatus::Gone, "Input/output error"}; }
    bool reached()
    {
        ++m_adapter.deviceCalls;
        return m_adapter.present;
    }
    Adapter &m_adapter;
};

} // namespace

class TestFaults : public QObject {
    Q_OBJECT

private slots:
    void unplugAndReplug();
    void openFailures_data();
    void openFailures();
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

    // Pulled again, then the program ends: the close neither crashes nor hammers the device.
    adapter.present = false;
    logic.pollTick();
    adapter.deviceCalls = 0;
    logic.closeDown();
    QCOMPARE(adapter.deviceCalls, 0);
}

void TestFaults::openFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("reason"); // %1 stands for the device

    QTest::newRow("missing device") << "missing"
                                    << "COM CHYBA"
                                    << "COM1 (%1): No such file or directory";
    QTest::newRow("held by another program")
        << "held"
        << "COM CHYBA"
        << "COM1 (%1): Permission error while locking the device";
    QTest::newRow("no modem lines") << "pty"
                                    << "COM OPEN"
                                    << "";
}

void TestFaults::openFailures()
{
    QFETCH(QString, fault);
    QFETCH(QString, status);
    QFETCH(QString, reason);

    PseudoTerminal pty;
    QTemporaryDir dir;
    const QString device = fault == "missing" ? dir.filePath("kambulot-tty") : pty.slavePath();
    SerialLineLibrary other(everyPortIs(device.toStdString()));
    if (fault == "held")
        QVERIFY(other.OPENCOM(1, 9600, 0, 8, 0, 1000, 1) != 0);

    SerialLineLibrary lines(everyPortIs(device.toStdString()));
    Journal journal;
    FakeControls controls(journal);
    LineControl logic(lines, controls);
    controls.switches = {1, 1, 1};
    logic.openPort();
    QCOMPARE(QString::fromStdString(controls.status), status);
    QCOMPARE(QString::fromStdString(controls.reason), QString(reason).replace("%1", device));

    // An open port without modem lines reads every input as inactive; after a failed open the
    // panel stays idle and leaves the indicators as they were.
    controls.indicators = {1, 1, 1, 1};
    logic.pollTick();
    const int shown = status == "COM OPEN" ? 0 : 1;
    QCOMPARE(controls.indicators, (std::array<int, 4>{shown, shown, shown, shown}));
}

QTEST_GUILESS_MAIN(TestFaults)
#include "tst_faults.moc"
