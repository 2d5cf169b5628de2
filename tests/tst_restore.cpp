// SPDX-License-Identifier: MIT
// Relays kept across a restart: the kept record and its checks, the decision of what comes
// back, the files opened only as plain files, the writer that keeps only the latest, a file
// that a kill at any moment of its writing leaves whole, and the keeper driven through
// thousands of random lives: commands, kills, clean stops, disks that fail or hang, another
// device, crash loops, reboots.
#include "kept_state.h"
#include "latest_writer.h"
#include "relay_keeper.h"
#include "restore_decision.h"
#include "state_file.h"
#include "support/test_seed.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kBoot = "6e8f6a9c-1b1f-4c8e-9a51-3c1c0f3f9e21";
constexpr const char *kOtherBoot = "0f0a5b2e-7d4c-4a4e-8f17-2b6f6c0f1a77";
constexpr int64_t kNowBootMs = 5'000'000;
constexpr int64_t kNowWallMs = 1'797'000'000'000;
constexpr const char *kDevice = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

struct Kept {
    std::array<std::optional<bool>, 3> relays{true, false, true};
    int64_t secondsAgo = 42;
    bool thisBoot = true;
    std::string device = kDevice;
    std::string adapter;
    int64_t unconfirmedSecondsAgo = -1; // a restore this long before the record, unconfirmed
    std::array<int64_t, 3> leftMs{};
};

std::string keptText(const Kept &kept)
{
    KeptState state;
    state.bootId = kept.thisBoot ? kBoot : kOtherBoot;
    state.bootMs = kept.thisBoot ? kNowBootMs - kept.secondsAgo * 1000 : 90'000;
    state.wallMs = kNowWallMs - kept.secondsAgo * 1000;
    state.device = kept.device;
    state.adapter = kept.adapter;
    state.relays = kept.relays;
    state.onTimeLeftMs = kept.leftMs;
    if (kept.unconfirmedSecondsAgo >= 0)
        state.unconfirmedRestoreMs = state.bootMs - kept.unconfirmedSecondsAgo * 1000;
    return state.text();
}

} // namespace

Q_DECLARE_METATYPE(std::optional<std::string>)

class TestRestore : public QObject {
    Q_OBJECT

private slots:
    void keptStateReadsBack();
    void everyChangedByteIsCaught();
    void decision_data();
    void decision();
    void onlyPlainFilesAreOpened();
    void writerKeepsOnlyTheLatest();
    void offBeforeTheOpenAfterAReboot();
    void randomLives();
    void killedWhileWriting();
};

void TestRestore::keptStateReadsBack()
{
    KeptState state;
    state.bootId = kBoot;
    state.bootMs = 123;
    state.wallMs = kNowWallMs;
    state.device = "/dev/odd name\nwith 100% of-everything";
    state.adapter = "0403:6001 A50285BI";
    state.relays = {true, std::nullopt, false};
    state.onTimeLeftMs = {7200000, 0, 0};
    state.unconfirmedRestoreMs = 99;
    std::string why;
    const std::optional<KeptState> back = KeptState::fromText(state.text(), why);
    QVERIFY2(back, why.c_str());
    QCOMPARE(back->bootId, state.bootId);
    QCOMPARE(back->bootMs, state.bootMs);
    QCOMPARE(back->wallMs, state.wallMs);
    QCOMPARE(back->device, state.device);
    QCOMPARE(back->adapter, state.adapter);
    QCOMPARE(back->relays, state.relays);
    QCOMPARE(back->onTimeLeftMs, state.onTimeLeftMs);
    QCOMPARE(back->unconfirmedRestoreMs, state.unconfirmedRestoreMs);
}

void TestRestore::everyChangedByteIsCaught()
{
    // A torn or rotten file never passes: any one byte changed, or the text cut short.
    const std::string text = keptText({});
    for (size_t at = 0; at < text.size(); ++at) {
        for (const char replacement : {'0', '1', 'x', '\n', '\0'}) {
            if (text[at] == replacement)
                continue;
            std::string changed = text;
            changed[at] = replacement;
            std::string why;
            QVERIFY2(!KeptState::fromText(changed, why),
                     qPrintable(QStringLiteral("byte %1 as %2").arg(at).arg(int(replacement))));
        }
        std::string why;
        QVERIFY2(!KeptState::fromText(text.substr(0, at), why), qPrintable(QString::number(at)));
    }
}

void TestRestore::decision_data()
{
    QTest::addColumn<QString>("restore"); // the relays asked for
    QTest::addColumn<QString>("rules");   // "pulse a", "interlock a,b", "max-on a=1min" or ""
    QTest::addColumn<bool>("acrossBoots");
    QTest::addColumn<bool>("synchronised");
    QTest::addColumn<std::optional<std::string>>("runtime");
    QTest::addColumn<std::optional<std::string>>("durable");
    QTest::addColumn<QString>("adapter"); // the device's adapter now
    QTest::addColumn<QString>("on");      // the relays brought back
    QTest::addColumn<QString>("said");    // what is said, in part
    QTest::addColumn<QString>("setAside");

    const std::optional<std::string> none;
    const auto fresh = std::optional(keptText({}));
    // The default record, changed as a row needs.
    const auto kept = [](auto change) {
        Kept k;
        change(k);
        return std::optional(keptText(k));
    };
    QTest::newRow("asked and kept on") << "a"
                                       << "" << false << false << fresh << none << ""
                                       << "a"
                                       << "restored relay A on (the kept state 42 s old)"
                                       << "";
    QTest::newRow("only those asked for") << "a,b,c"
                                          << "" << false << false << fresh << none << ""
                                          << "ac"
                                          << "restored relays A and C on"
                                          << "";
    QTest::newRow("asked for but kept off") << "b"
                                            << "" << false << false << fresh << none << ""
                                            << ""
                                            << "relay B was off in the kept state"
                                            << "";
    QTest::newRow("no record") << "a"
                               << "" << false << false << none << none << ""
                               << ""
                               << "nothing restored: no state kept yet"
                               << "";
    std::string corrupt = *fresh;
    corrupt[corrupt.find("a=1")] = 'b';
    QTest::newRow("corrupt") << "a"
                             << "" << false << false << std::optional(corrupt) << none << ""
                             << ""
                             << "can't be used: it fails its checksum"
                             << "runtime";
    QTest::newRow("too old") << "a"
                             << "" << false << false << kept([](Kept &k) { k.secondsAgo = 300; })
                             << none << ""
                             << ""
                             << "300 s old, older than --restore-within 300 s"
                             << "";
    QTest::newRow("just young enough")
        << "a"
        << "" << false << false << kept([](Kept &k) { k.secondsAgo = 299; }) << none << ""
        << "a"
        << "299 s old"
        << "";
    // Across a reboot only the durable record can tell, and only when asked.
    const auto lastBoot = kept([](Kept &k) {
        k.secondsAgo = 60;
        k.thisBoot = false;
    });
    QTest::newRow("another boot, not asked") << "a"
                                             << "" << false << true << none << lastBoot << ""
                                             << ""
                                             << "no state kept yet"
                                             << "";
    QTest::newRow("another boot, the clock not synchronised")
        << "a"
        << "" << true << false << none << lastBoot << ""
        << ""
        << "the wall clock is not synchronised"
        << "";
    QTest::newRow("another boot, asked, synchronised")
        << "a"
        << "" << true << true << none << lastBoot << ""
        << "a"
        << "restored relay A on (the kept state 60 s old)"
        << "";
    QTest::newRow("another boot, too old by the wall clock")
        << "a"
        << "" << true << true << none << kept([](Kept &k) {
               k.secondsAgo = 400;
               k.thisBoot = false;
           })
        << ""
        << ""
        << "400 s old"
        << "";
    QTest::newRow("the wall clock before the kept state")
        << "a"
        << "" << true << true << none << kept([](Kept &k) {
               k.secondsAgo = -30;
               k.thisBoot = false;
           })
        << ""
        << ""
        << "from the future"
        << "";
    QTest::newRow("a corrupt durable record")
        << "a"
        << "" << true << true << none << std::optional(corrupt) << ""
        << ""
        << "fails its checksum"
        << "durable";
    // Within a boot the runtime record rules: a durable one of this boot means a stop since.
    QTest::newRow("this boot, only the durable record") << "a"
                                                        << "" << true << true << none << fresh << ""
                                                        << ""
                                                        << "the service was stopped"
                                                        << "";
    QTest::newRow("the runtime record rules over the durable one")
        << "a"
        << "" << true << true << kept([](Kept &k) {
               k.relays = {false, false, false};
           })
        << fresh << ""
        << ""
        << "relay A was off"
        << "";
    // Never onto another device.
    QTest::newRow("another device")
        << "a"
        << "" << false << false << kept([](Kept &k) { k.device = "/dev/ttyUSB7"; }) << none << ""
        << ""
        << "the kept state is of /dev/ttyUSB7, not of "
        << "";
    QTest::newRow("another adapter at the same name")
        << "a"
        << "" << false << false << kept([](Kept &k) { k.adapter = "0403:6001 A50285BI"; }) << none
        << "0403:6001 FT99XYZ"
        << ""
        << "not of 0403:6001 FT99XYZ"
        << "";
    QTest::newRow("the same adapter")
        << "a"
        << "" << false << false << kept([](Kept &k) { k.adapter = "0403:6001 A50285BI"; }) << none
        << "0403:6001 A50285BI"
        << "a"
        << "restored relay A"
        << "";
    // A run that died before its own restore was confirmed: a crash loop.
    QTest::newRow("a crash soon after a restore")
        << "a"
        << "" << false << false << kept([](Kept &k) {
               k.secondsAgo = 5;
               k.unconfirmedSecondsAgo = 12;
           })
        << none << ""
        << ""
        << "ended without its close sequence 12 s after its own restore"
        << "";
    QTest::newRow("a momentary relay") << "a"
                                       << "pulse a" << false << false << fresh << none << ""
                                       << ""
                                       << "relay A is momentary: never brought back"
                                       << "";
    QTest::newRow("two of a group on") << "a,c"
                                       << "interlock a,c" << false << false << fresh << none << ""
                                       << ""
                                       << "more than one of the interlocked relays A and C on"
                                       << "";
    QTest::newRow("one of a group on") << "a,b"
                                       << "interlock a,b" << false << false << fresh << none << ""
                                       << "a"
                                       << "restored relay A on"
                                       << "";
    // Its longest on-time: what it had left, within a boot; across one the time down counts.
    QTest::newRow("max-on, what it had left")
        << "a"
        << "max-on a=1min" << false << false << kept([](Kept &k) {
               k.leftMs = {30'000, 0, 0};
           })
        << none << ""
        << "a"
        << "A for 30 s more"
        << "";
    QTest::newRow("max-on, used up across a reboot")
        << "a"
        << "max-on a=1min" << true << true << none << kept([](Kept &k) {
               k.secondsAgo = 40;
               k.thisBoot = false;
               k.leftMs = {30'000, 0, 0};
           })
        << ""
        << ""
        << "used up its longest on-time"
        << "";
}

void TestRestore::decision()
{
    QFETCH(QString, restore);
    QFETCH(QString, rules);
    QFETCH(bool, acrossBoots);
    QFETCH(bool, synchronised);
    QFETCH(std::optional<std::string>, runtime);
    QFETCH(std::optional<std::string>, durable);
    QFETCH(QString, adapter);
    QFETCH(QString, on);
    QFETCH(QString, said);
    QFETCH(QString, setAside);

    RestoreAsked asked;
    for (const QString &relay : restore.split(','))
        asked.relays[size_t(relay[0].unicode() - u'a')] = true;
    asked.acrossBoots = acrossBoots;
    RelayTiming timing;
    if (rules.startsWith("pulse "))
        QVERIFY(!timing.addPulse(rules.mid(6).toStdString() + "=2"));
    if (rules.startsWith("interlock "))
        QVERIFY(!timing.setInterlock(rules.mid(10).toStdString()));
    if (rules.startsWith("max-on "))
        QVERIFY(!timing.addMaxOn(rules.mid(7).toStdString()));
    const RestoreFacts facts{runtime,
                             durable,
                             {kBoot, kNowBootMs, kNowWallMs, synchronised},
                             {kDevice, adapter.toStdString()}};

    const RestoreDecision decision = decideRestore(asked, timing, facts);
    QString brought;
    for (size_t i = 0; i < 3; ++i) {
        if (decision.on[i])
            brought += QChar(u'a' + int(i));
    }
    QCOMPARE(brought, on);
    QVERIFY2(QString::fromStdString(decision.said).contains(said), decision.said.c_str());
    QCOMPARE(decision.said.starts_with("restored"), !on.isEmpty());
    QCOMPARE(decision.setAsideRuntime, setAside == "runtime");
    QCOMPARE(decision.setAsideDurable, setAside == "durable");
}

void TestRestore::onlyPlainFilesAreOpened()
{
    // What stands at a record's name and is no plain file is never opened: a pipe would hang
    // the open, a link would lead anywhere. The new file beside it is never one already
    // there: a link at its name is replaced, not followed.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string directory = dir.path().toStdString();
    const StateFile file(directory, "relays.state", StateFile::Sync::No);
    const QString victim = dir.filePath("victim");
    QFile target(victim);
    QVERIFY(target.open(QIODevice::WriteOnly) && target.write("keep me\n") > 0);
    target.close();

    // A link at the name: not followed, said to be no plain file.
    QVERIFY(QFile::link(victim, dir.filePath("relays.state")));
    int error = 0;
    bool notPlain = false;
    QVERIFY(!file.read(error, &notPlain));
    QVERIFY(notPlain);
    QCOMPARE(error, 0);
    QCOMPARE(file.setAside(), 0);
    QVERIFY(QFileInfo(dir.filePath("relays.state.bad")).isSymLink());
    QVERIFY(!QFileInfo::exists(dir.filePath("relays.state")));

    // A pipe at the name: not opened (which would wait for a writer), set aside the same way.
    QVERIFY(::mkfifo(qPrintable(dir.filePath("relays.state")), 0600) == 0);
    QVERIFY(!file.read(error, &notPlain));
    QVERIFY(notPlain);

    // A link where the new file is made: the write goes to a new file, the target untouched.
    QVERIFY(QFile::remove(dir.filePath("relays.state")));
    QVERIFY(QFile::link(victim, dir.filePath("relays.state.new")));
    QCOMPARE(file.write("the record\n"), 0);
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), QByteArray("keep me\n"));
    const std::optional<std::string> back = file.read(error, &notPlain);
    QVERIFY(back && !notPlain);
    QCOMPARE(*back, std::string("the record\n"));
}

void TestRestore::writerKeepsOnlyTheLatest()
{
    // A disk that hangs in the first write: everything handed over meanwhile waits as one,
    // the latest, and the caller never waits; a write that fails removes the record.
    std::mutex mutex;
    std::condition_variable released;
    bool open = false;
    QStringList written;
    std::atomic<int> removals = 0;
    std::atomic<bool> failNext = false;
    LatestWriter writer(
        [&](const std::string &text) {
            std::unique_lock lock(mutex);
            released.wait(lock, [&] { return open; });
            if (failNext.exchange(false))
                return ENOSPC;
            written << QString::fromStdString(text);
            return 0;
        },
        [&] {
            ++removals;
            return 0;
        });
    writer.submit("first");
    // Hung in the first: the rest replace one another.
    QVERIFY(!writer.waitIdle(std::chrono::milliseconds(50)));
    for (int i = 2; i <= 1000; ++i)
        writer.submit("text " + std::to_string(i));
    {
        const std::lock_guard lock(mutex);
        open = true;
    }
    released.notify_all();
    QVERIFY(writer.waitIdle(std::chrono::seconds(60)));
    QCOMPARE(written, (QStringList{"first", "text 1000"}));
    QCOMPARE(writer.takeFailure(), 0);

    failNext = true;
    writer.submit("this one fails");
    QVERIFY(writer.waitIdle(std::chrono::seconds(60)));
    QCOMPARE(removals.load(), 1);
    QCOMPARE(writer.takeFailure(), ENOSPC);
    QCOMPARE(writer.takeFailure(), 0); // said once
}

namespace {

// The keeper's stores as a simulation sees them: the runtime record on a tmpfs that survives a
// kill but not a reboot (and can be full), the durable one behind a writer whose writes the
// simulation completes, fails or leaves hanging.
struct Disks {
    std::optional<std::string> runtime;
    std::optional<std::string> durable;
    bool runtimeFull = false;
    bool lastRuntimeWriteFailed = false;
};

class SimRuntime final : public RecordStore {
public:
    explicit SimRuntime(Disks &disks) : m_disks(disks) {}
    std::optional<std::string> read(int &error, bool &notPlain) override
    {
        error = 0;
        notPlain = false;
        return m_disks.runtime;
    }
    int write(const std::string &text) override
    {
        m_disks.lastRuntimeWriteFailed = m_disks.runtimeFull;
        if (m_disks.runtimeFull)
            return ENOSPC;
        m_disks.runtime = text;
        return 0;
    }
    int remove() override
    {
        m_disks.runtime.reset();
        return 0;
    }
    int setAside() override { return remove(); }

private:
    Disks &m_disks;
};

class SimDurable final : public RecordStore {
public:
    explicit SimDurable(Disks &disks) : m_disks(disks) {}
    std::optional<std::string> read(int &error, bool &notPlain) override
    {
        error = 0;
        notPlain = false;
        return m_disks.durable;
    }
    int write(const std::string &text) override
    {
        m_pending = std::optional<std::string>(text);
        m_submitted = true;
        return 0;
    }
    int remove() override
    {
        m_pending = std::optional<std::string>();
        m_submitted = true;
        return 0;
    }
    int setAside() override
    {
        m_disks.durable.reset();
        return 0;
    }
    bool pending() const { return m_pending.has_value(); }
    bool submitted() const { return m_submitted; }
    void complete()
    {
        if (m_pending)
            m_disks.durable = *std::exchange(m_pending, std::nullopt);
    }
    // As the real writer does when a write fails: nothing older stays.
    void fail()
    {
        if (std::exchange(m_pending, std::nullopt))
            m_disks.durable.reset();
    }

private:
    Disks &m_disks;
    std::optional<std::optional<std::string>> m_pending;
    bool m_submitted = false;
};

} // namespace

void TestRestore::offBeforeTheOpenAfterAReboot()
{
    // After a reboot, only the durable record knows relay A was on. An OFF comes before the
    // port opens, and the start dies while that OFF is still on its way to the disk: the next
    // start in this boot must not bring A back from the older record.
    Disks disks;
    KeptState before;
    before.bootId = kOtherBoot;
    before.bootMs = 90'000;
    before.wallMs = kNowWallMs - 30'000;
    before.device = kDevice;
    before.relays = {true, std::nullopt, std::nullopt};
    disks.durable = before.text();
    RestoreAsked asked;
    asked.relays = {true, false, false};
    asked.acrossBoots = true;
    const auto clocks = [] { return ClockReading{kBoot, kNowBootMs, kNowWallMs, true}; };
    {
        SimRuntime runtime(disks);
        SimDurable durable(disks); // its write never completes: the start dies first
        RelayKeeper keeper(asked, {}, clocks, runtime, &durable);
        keeper.load();
        keeper.told(Relay::A, false, true);
    }
    SimRuntime runtime(disks);
    SimDurable durable(disks);
    RelayKeeper keeper(asked, {}, clocks, runtime, &durable);
    keeper.load();
    const RestoreDecision decision = keeper.atFirstOpen({kDevice, {}});
    QVERIFY2(!decision.on[0], decision.said.c_str());
}

void TestRestore::randomLives()
{
    // Each schedule is one relay installation's life: starts with and without the adapter,
    // commands before and after the port opens, ticks, runtime writes that fail (a full
    // tmpfs), durable writes that complete, fail or hang, kills and clean stops at random
    // moments, crash loops, another device now and then, reboots. At every start:
    // - a relay comes back only if its last command before then was ON;
    // - only onto the device it was told on, never older than the limit;
    // - never twice in a crash loop: not after a run that died unconfirmed after its restore.
    const quint32 seed = testSeed();
    QRandomGenerator random(seed);
    const auto chance = [&](double p) { return random.generateDouble() < p; };
    const auto between = [&](int64_t low, int64_t high) {
        return low + int64_t(random.bounded(quint32(high - low + 1)));
    };
    int restored = 0;
    int loopsStopped = 0;
    for (int schedule = 0; schedule < 3000; ++schedule) {
        const QByteArray where =
            QStringLiteral("seed %1, schedule %2").arg(seed).arg(schedule).toUtf8();
        RestoreAsked asked;
        RelayTiming timing;
        if (chance(0.3))
            QVERIFY(!timing.setInterlock("a,b"));
        if (chance(0.2))
            QVERIFY(!timing.addPulse("c=500ms"));
        for (size_t i = 0; i < 3; ++i)
            asked.relays[i] = timing.pulseMs[i] == 0 && chance(0.6);
        if (!asked.any())
            asked.relays[0] = true;
        asked.withinSeconds = int(std::array{5, 30, 120, 300}[random.bounded(4)]);
        asked.acrossBoots = chance(0.5);

        Disks disks;
        std::string bootId = "boot-0";
        int boots = 0;
        int64_t bootMs = 10'000;
        int64_t wallMs = 1'800'000'000'000;
        bool synchronised = true;
        const auto clocks = [&] { return ClockReading{bootId, bootMs, wallMs, synchronised}; };
        const auto pass = [&](int64_t ms) {
            bootMs += ms;
            wallMs += ms;
        };
        // What really happened.
        std::array<std::optional<bool>, 3> lastCommand; // ON or OFF, taken, across all runs
        std::optional<std::string> lastDevice;          // that of the last run that opened
        int64_t lastHeldBootMs = 0, lastHeldWallMs = 0; // when that run last held its relays
        std::string lastHeldBoot;
        bool mustRestoreNothing = false; // the last run died unconfirmed after its restore
        bool mayBeUnconfirmed = false;   // the same, at the keeper's one-tick granularity
        std::array<bool, 3> heldOn{};    // what the last run that opened left told on
        bool durableStale = false;       // a durable write was lost as the last run ended
        std::string device = "/dev/ttyUSB0";

        for (int run = 0; run < 8; ++run) {
            SimRuntime runtime(disks);
            SimDurable durable(disks);
            RelayKeeper keeper(asked, timing, clocks, runtime,
                               asked.acrossBoots ? &durable : nullptr);
            keeper.load();
            if (chance(0.1))
                device = device == "/dev/ttyUSB0" ? "/dev/ttyUSB1" : "/dev/ttyUSB0";
            const bool adapter = chance(0.8);
            // Before the port opens only an OFF is taken.
            bool recordIntact = !disks.lastRuntimeWriteFailed;
            for (int64_t step = between(0, 3); step > 0; --step) {
                pass(between(1, 3000));
                if (chance(0.5)) {
                    const Relay relay = Relay(random.bounded(3));
                    keeper.told(relay, false, true);
                    lastCommand[indexOf(relay)] = false;
                    heldOn[indexOf(relay)] = false;
                    recordIntact = recordIntact && !disks.lastRuntimeWriteFailed;
                }
                if (asked.acrossBoots && chance(0.5))
                    durable.complete();
            }
            std::array<bool, 3> on{};
            std::array<bool, 3> restoredNow{};
            int64_t restoredAt = -1;
            if (adapter) {
                const RestoreDecision decision = keeper.atFirstOpen({device, {}});
                for (size_t i = 0; i < 3; ++i) {
                    if (!decision.on[i])
                        continue;
                    const QByteArray what = where + ", run " + QByteArray::number(run) +
                                            ", relay " + char('A' + i) + ": " +
                                            decision.said.c_str();
                    QVERIFY2(lastCommand[i] == true, what.constData());
                    QVERIFY2(lastDevice == device, what.constData());
                    const int64_t age =
                        lastHeldBoot == bootId ? bootMs - lastHeldBootMs : wallMs - lastHeldWallMs;
                    QVERIFY2(age < int64_t(asked.withinSeconds) * 1000, what.constData());
                    QVERIFY2(!mustRestoreNothing, what.constData());
                    QVERIFY2(!timing.momentary(Relay(i)), what.constData());
                    on[i] = restoredNow[i] = true;
                    restoredAt = bootMs;
                    ++restored;
                }
                if (mustRestoreNothing)
                    ++loopsStopped;
                // And the other way: where nothing speaks against it, what was on comes back
                // (the age is the time down, whatever ended the last run).
                const bool clear = lastDevice == device && lastHeldBoot == bootId && recordIntact &&
                                   !mayBeUnconfirmed &&
                                   bootMs - lastHeldBootMs + 1000 < asked.withinSeconds * 1000LL;
                for (size_t i = 0; clear && i < 3; ++i) {
                    const bool expected = heldOn[i] && asked.relays[i];
                    QVERIFY2(decision.on[i] == expected,
                             (where + ", run " + QByteArray::number(run) + ", relay " +
                              char('A' + i) + " not restored: " + decision.said.c_str())
                                 .constData());
                }
                QVERIFY2(!(on[0] && on[1] && timing.interlocked[0] && timing.interlocked[1]),
                         where.constData());
                lastDevice = device;
            }

            // The run's life: ticks, commands, disks that fill up, fail and hang.
            const int64_t life = chance(0.4) ? between(200, 70'000) : between(60'000, 400'000);
            int64_t lived = 0;
            int64_t sinceTick = 0;
            while (adapter && lived < life) {
                const int64_t step = between(1, 2500);
                pass(step);
                lived += step;
                sinceTick += step;
                if (sinceTick >= 1000) {
                    sinceTick %= 1000;
                    keeper.tick({});
                }
                if (chance(0.05))
                    disks.runtimeFull = !disks.runtimeFull;
                if (asked.acrossBoots) {
                    const double disk = random.generateDouble();
                    if (disk < 0.5)
                        durable.complete();
                    else if (disk < 0.55)
                        durable.fail();
                }
                if (chance(0.15)) {
                    const Relay relay = Relay(random.bounded(3));
                    const size_t i = indexOf(relay);
                    const bool turnOn = chance(0.6);
                    if (timing.momentary(relay))
                        continue; // a pulse, never kept
                    lastCommand[i] = turnOn;
                    if (restoredNow[i])
                        restoredNow = {}; // a command for a restored relay confirms the restore
                    if (turnOn && timing.isInterlocked(relay)) {
                        for (size_t j = 0; j < 3; ++j) {
                            if (j != i && timing.interlocked[j] && on[j]) {
                                on[j] = false;
                                keeper.told(Relay(j), false, false);
                            }
                        }
                    }
                    on[i] = turnOn;
                    keeper.told(relay, turnOn, true);
                }
            }
            // The end: a kill, or a clean stop that gives the disk a moment.
            const bool killed = chance(0.6);
            if (adapter) {
                lastHeldBoot = bootId;
                lastHeldBootMs = bootMs;
                lastHeldWallMs = wallMs;
            }
            if (!killed) {
                keeper.atStop({});
                if (asked.acrossBoots && chance(0.7))
                    durable.complete();
            }
            const bool unconfirmed = restoredAt >= 0 && bootMs - restoredAt < 60'000 &&
                                     (restoredNow[0] || restoredNow[1] || restoredNow[2]);
            // Only a run that opened decides anything: one that didn't leaves the record as it was.
            if (adapter) {
                mustRestoreNothing = killed && unconfirmed;
                mayBeUnconfirmed = killed && restoredAt >= 0 && bootMs - restoredAt < 61'000 &&
                                   (restoredNow[0] || restoredNow[1] || restoredNow[2]);
                heldOn = on;
            }
            // A write still in the writer when the process ended: lost or done, at random.
            if (durable.pending() && chance(0.5))
                durable.complete();
            if (durable.pending())
                durableStale = true;
            else if (durable.submitted())
                durableStale = false;

            // Down for a while, across a reboot now and then. A write the disk never took
            // before the machine went down is the one thing no start can know of: such a
            // reboot is left out.
            pass(between(100, 400'000));
            if (chance(0.15) && !durableStale) {
                disks.runtime.reset();
                disks.runtimeFull = false;
                bootId = "boot-" + std::to_string(++boots);
                bootMs = between(2000, 9000);
                synchronised = chance(0.8);
            }
        }
    }
    // Not a vacuous pass: restores and stopped loops both happened.
    QVERIFY2(restored > 200,
             qPrintable(QStringLiteral("seed %1: %2 restores").arg(seed).arg(restored)));
    QVERIFY2(loopsStopped > 20,
             qPrintable(QStringLiteral("seed %1: %2 loops stopped").arg(seed).arg(loopsStopped)));
}

void TestRestore::killedWhileWriting()
{
    // A writer killed at random moments, a few hundred times, each time while it writes the
    // state over and over: what is left is always a whole state, the last one or the one
    // before, and reads back valid.
    if (!qEnvironmentVariableIsEmpty("KAMBULOT_TEST_EMULATOR"))
        QSKIP("under qemu-user a test can't start a process (the clone that QProcess asks for "
              "is refused): the native build runs this");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const StateFile file(dir.path().toStdString(), "relays.state", StateFile::Sync::Durable);
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    long long next = 1;
    long long lastSeen = 0;
    for (int round = 0; round < 300; ++round) {
        QProcess writer;
        writer.start(STATE_WRITER, {dir.path(), QString::number(next)});
        QVERIFY2(writer.waitForReadyRead(20000),
                 qPrintable(writer.errorString() + ": " + writer.readAllStandardError()));
        ::usleep(useconds_t(random.bounded(3000)));
        QVERIFY(::kill(pid_t(writer.processId()), SIGKILL) == 0);
        QVERIFY(writer.waitForFinished(20000));

        int error = 0;
        const std::optional<std::string> text = file.read(error);
        const QByteArray where = QStringLiteral("seed %1, round %2").arg(seed).arg(round).toUtf8();
        QVERIFY2(text && error == 0, where.constData());
        std::string why;
        const std::optional<KeptState> kept = KeptState::fromText(*text, why);
        QVERIFY2(kept, (where + ": " + why.c_str()).constData());
        // Never older than what a read found before, never one not yet begun.
        QVERIFY2(kept->wallMs >= lastSeen && kept->wallMs >= next, where.constData());
        lastSeen = kept->wallMs;
        next = lastSeen + 1;
    }
}

QTEST_GUILESS_MAIN(TestRestore)
#include "tst_restore.moc"
