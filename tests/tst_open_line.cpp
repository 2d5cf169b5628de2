// SPDX-License-Identifier: MIT
// The one owner of an open device: the order of its safety steps as it opens, closes, is
// unplugged and comes back, and the fatal-signal net and the guardian covering every write,
// asserted as whole journals of what the device and the nets were asked.
#include "support/journal.h"
#include "support/recording_device.h"

#include "device_map.h"
#include "open_line.h"
#include "serial_line_library.h"

#include <QTest>

namespace {

constexpr int kHandle = 7;

// The nets, recording what they are asked into the device's journal.
class RecordingNets final : public LineNets {
public:
    explicit RecordingNets(Journal &journal) : m_journal(journal) {}
    void enterFatalNet(int fd) override { m_journal << QStringLiteral("fatal net + %1").arg(fd); }
    void leaveFatalNet(int fd) override { m_journal << QStringLiteral("fatal net - %1").arg(fd); }
    void guard(int fd) override { m_journal << QStringLiteral("guardian holds %1").arg(fd); }
    void unguard(int fd) override { m_journal << QStringLiteral("guardian lets go %1").arg(fd); }

private:
    Journal &m_journal;
};

const QStringList kOpened = {"apply 9600 8N1", "open",        "fatal net + 7", "guardian holds 7",
                             "DTR off",        "RTS off",     "TXD off",       "read DSR",
                             "watch hang-up",  "watch inputs"};
const QStringList kLetGo = {"stop watching",      "TXD off", "DTR off", "RTS off", "fatal net - 7",
                            "guardian lets go 7", "close"};
const QStringList kLost = {"stop watching", "fatal net - 7", "guardian lets go 7", "close"};

// Whether every write to the device falls where the fatal net and the guardian cover it.
bool coveredWrites(const QStringList &journal)
{
    bool netted = false;
    bool guarded = false;
    for (const QString &step : journal) {
        netted = step.startsWith("fatal net +") || (netted && !step.startsWith("fatal net -"));
        guarded =
            step.startsWith("guardian holds") || (guarded && !step.startsWith("guardian lets go"));
        const bool write = step.endsWith(" on") || step.endsWith(" off");
        if (write && !(netted && guarded))
            return false;
        if (step == "close" && netted)
            return false; // a closed descriptor's number may be another's next
    }
    return true;
}

} // namespace

class TestOpenLine : public QObject {
    Q_OBJECT

private slots:
    void order_data();
    void order();
    void reconnectIsANewLine();
};

void TestOpenLine::order_data()
{
    QTest::addColumn<QString>("road");
    QTest::addColumn<QStringList>("journal");
    QTest::newRow("open") << "open" << kOpened;
    QTest::newRow("close") << "close" << kOpened + kLetGo;
    // Unplugged: nothing more is written to it as it goes.
    QTest::newRow("unplug") << "unplug" << kOpened + kLost;
    // Opened, but no modem lines (a pseudo-terminal): let go again at once.
    QTest::newRow("no modem lines") << "no modem lines" << kOpened.mid(0, 8) + kLetGo;
    // Gone as it opened: let go without another write.
    QTest::newRow("unplugged as it opened")
        << "unplugged as it opened" << kOpened.mid(0, 5) + kLost;
}

void TestOpenLine::order()
{
    QFETCH(QString, road);
    QFETCH(QStringList, journal);
    Journal made;
    RecordingNets nets(made);
    auto device = std::make_unique<RecordingDevice>(made);
    device->fakeHandle = kHandle;
    device->journalsWatching = true;
    if (road == "no modem lines")
        device->inputFailure = {LineFailure::NoModemLines, "ENOTTY", {}};
    if (road == "unplugged as it opened")
        device->outputFailure = {LineFailure::Unplugged, "EIO", {}};
    OpenLine::Watch watch;
    watch.onHangUp = [] {};
    watch.onInputs = [](const InputSample *, const std::string &) {};
    DeviceStatus failure;
    std::unique_ptr<OpenLine> line =
        OpenLine::open(std::move(device), LineSettings{}, nets, watch, failure);
    QCOMPARE(bool(line), road == "open" || road == "close" || road == "unplug");
    if (road == "unplug")
        line->lose();
    if (road != "open")
        line.reset();
    QCOMPARE(made, journal);
    // The fatal-signal net and the guardian: whatever ends the program meanwhile clears the
    // lines of every write, and never reaches a descriptor once it is closed.
    QVERIFY2(coveredWrites(made), qPrintable(made.join(", ")));
}

void TestOpenLine::reconnectIsANewLine()
{
    // Through the library: a device unplugged (its hang-up notice) is let go at once without
    // a write, and a command can no longer act on it; the one that comes back is opened as a
    // new line, with every safety step again.
    Journal made;
    Journal &madeJournal = made;
    RecordingNets nets(made);
    auto clock = LineLibrarySeams::Clock::now();
    RecordingDevice *device = nullptr;
    SerialLineLibrary lines(
        DeviceMap([](const std::string &) { return std::string("/dev/relays"); }),
        {.makeDevice = [&](const std::string &) -> std::unique_ptr<LineDevice> {
             auto opened = std::make_unique<RecordingDevice>(madeJournal);
             opened->fakeHandle = kHandle;
             opened->journalsWatching = true;
             device = opened.get();
             return opened;
         },
         .deviceExists = [](const std::string &) { return true; },
         .now = [&] { return clock; },
         .nets = &nets});
    lines.watchInputs([](int16_t, unsigned, const InputSample *) {});
    QCOMPARE(lines.OPENCOM(1, 9600, 0, 8, 0, 1000, 1), int16_t(1));
    QCOMPARE(made, kOpened);
    lines.DTR(1, 1);
    made.clear();
    QVERIFY(device && device->hangUp);
    device->hangUp(); // as the device's notifier calls it, from the event loop
    QCOMPARE(made, kLost);
    QVERIFY(lines.deviceGone(1)); // asked now, not at some later tick
    made.clear();
    lines.DTR(1, 1); // before the reconnect interval: nothing touched
    QCOMPARE(made, QStringList());
    clock += SerialLineLibrary::kReconnectInterval;
    lines.DTR(1, 1);
    QCOMPARE(made, kOpened + QStringList{"DTR on"});
    QVERIFY(!lines.deviceGone(1));
    QVERIFY2(coveredWrites(made), qPrintable(made.join(", ")));
}

QTEST_GUILESS_MAIN(TestOpenLine)
#include "tst_open_line.moc"
