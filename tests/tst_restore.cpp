// SPDX-License-Identifier: MIT
// Relays kept across a restart: the kept record and its checks, the decision of what comes
// back, and a file that a kill at any moment of its writing leaves whole.
#include "kept_state.h"
#include "relay_keeper.h"
#include "restore_decision.h"
#include "state_file.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <unistd.h>

namespace {

constexpr const char *kBoot = "6e8f6a9c-1b1f-4c8e-9a51-3c1c0f3f9e21";
constexpr const char *kOtherBoot = "0f0a5b2e-7d4c-4a4e-8f17-2b6f6c0f1a77";
constexpr int64_t kNowBootMs = 5'000'000;
constexpr int64_t kNowWallMs = 1'797'000'000'000;

// A state kept secondsAgo before now, in this boot or in the one before.
std::string keptText(std::array<bool, 3> relays, int64_t secondsAgo, bool thisBoot = true)
{
    KeptState state;
    state.bootId = thisBoot ? kBoot : kOtherBoot;
    state.bootMs = thisBoot ? kNowBootMs - secondsAgo * 1000 : 90'000;
    state.wallMs = kNowWallMs - secondsAgo * 1000;
    state.relays = relays;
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
    void keeperWritesOnlyChanges();
    void killedWhileWriting();
};

void TestRestore::keptStateReadsBack()
{
    KeptState state;
    state.bootId = kBoot;
    state.bootMs = 123;
    state.wallMs = kNowWallMs;
    state.relays = {true, false, true};
    std::string why;
    const std::optional<KeptState> back = KeptState::fromText(state.text(), why);
    QVERIFY2(back, why.c_str());
    QCOMPARE(back->bootId, state.bootId);
    QCOMPARE(back->bootMs, state.bootMs);
    QCOMPARE(back->wallMs, state.wallMs);
    QCOMPARE(back->relays, state.relays);
}

void TestRestore::everyChangedByteIsCaught()
{
    // A torn or rotten file never passes: any one byte changed, or the text cut short.
    const std::string text = keptText({true, false, false}, 10);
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
    QTest::addColumn<QString>("rules");   // "pulse a", "interlock a,b" or ""
    QTest::addColumn<bool>("acrossBoots");
    QTest::addColumn<bool>("synchronised");
    QTest::addColumn<std::optional<std::string>>("file");
    QTest::addColumn<QString>("on");   // the relays brought back
    QTest::addColumn<QString>("said"); // what is said, in part
    QTest::addColumn<bool>("setAside");

    const std::optional<std::string> none;
    const auto fresh = keptText({true, false, true}, 42);
    QTest::newRow("asked and kept on") << "a"
                                       << "" << false << false << std::optional(fresh) << "a"
                                       << "restored relay A on (the kept state 42 s old)" << false;
    QTest::newRow("only those asked for") << "a,b,c"
                                          << "" << false << false << std::optional(fresh) << "ac"
                                          << "restored relays A and C on" << false;
    QTest::newRow("asked for but kept off") << "b"
                                            << "" << false << false << std::optional(fresh) << ""
                                            << "relay B was off in the kept state" << false;
    QTest::newRow("no file") << "a"
                             << "" << false << false << none << ""
                             << "nothing restored: no state kept yet" << false;
    std::string corrupt = fresh;
    corrupt[corrupt.find("a=1")] = 'b';
    QTest::newRow("corrupt") << "a"
                             << "" << false << false << std::optional(corrupt) << ""
                             << "can't be used: it fails its checksum" << true;
    KeptState future;
    future.version = 2;
    future.bootId = kBoot;
    future.bootMs = kNowBootMs - 1000;
    future.relays = {true, false, false};
    QTest::newRow("another version") << "a"
                                     << "" << false << false << std::optional(future.text()) << ""
                                     << "it has format version 2, not 1" << true;
    QTest::newRow("too old") << "a"
                             << "" << false << false
                             << std::optional(keptText({true, false, false}, 300)) << ""
                             << "300 s old, older than --restore-within 300 s" << false;
    QTest::newRow("just young enough")
        << "a"
        << "" << false << false << std::optional(keptText({true, false, false}, 299)) << "a"
        << "299 s old" << false;
    const auto lastBoot = std::optional(keptText({true, false, false}, 60, false));
    QTest::newRow("another boot, not asked")
        << "a"
        << "" << false << true << lastBoot << ""
        << "before a reboot (--restore-across-boots not given)" << false;
    QTest::newRow("another boot, the clock not synchronised")
        << "a"
        << "" << true << false << lastBoot << ""
        << "the wall clock is not synchronised" << false;
    QTest::newRow("another boot, asked, synchronised")
        << "a"
        << "" << true << true << lastBoot << "a"
        << "restored relay A on (the kept state 60 s old)" << false;
    QTest::newRow("another boot, too old by the wall clock")
        << "a"
        << "" << true << true << std::optional(keptText({true, false, false}, 400, false)) << ""
        << "400 s old" << false;
    QTest::newRow("the wall clock before the kept state")
        << "a"
        << "" << true << true << std::optional(keptText({true, false, false}, -30, false)) << ""
        << "from the future" << false;
    QTest::newRow("a momentary relay") << "a"
                                       << "pulse a" << false << false << std::optional(fresh) << ""
                                       << "relay A is momentary: never brought back" << false;
    QTest::newRow("two of a group on")
        << "a,c"
        << "interlock a,c" << false << false << std::optional(fresh) << ""
        << "more than one of the interlocked relays A and C on" << false;
    QTest::newRow("one of a group on")
        << "a,b"
        << "interlock a,b" << false << false << std::optional(fresh) << "a"
        << "restored relay A on" << false;
}

void TestRestore::decision()
{
    QFETCH(QString, restore);
    QFETCH(QString, rules);
    QFETCH(bool, acrossBoots);
    QFETCH(bool, synchronised);
    QFETCH(std::optional<std::string>, file);
    QFETCH(QString, on);
    QFETCH(QString, said);
    QFETCH(bool, setAside);

    RestoreAsked asked;
    for (const QString &relay : restore.split(','))
        asked.relays[size_t(relay[0].unicode() - u'a')] = true;
    asked.acrossBoots = acrossBoots;
    RelayRules relayRules;
    if (rules.startsWith("pulse "))
        QVERIFY(!relayRules.addPulse(rules.mid(6).toStdString() + "=2"));
    if (rules.startsWith("interlock "))
        QVERIFY(!relayRules.setInterlock(rules.mid(10).toStdString()));
    const ClockReading now{kBoot, kNowBootMs, kNowWallMs, synchronised};

    const RestoreDecision decision = decideRestore(asked, relayRules, file, now);
    QString brought;
    for (size_t i = 0; i < 3; ++i) {
        if (decision.on[i])
            brought += QChar(u'a' + int(i));
    }
    QCOMPARE(brought, on);
    QVERIFY2(QString::fromStdString(decision.said).contains(said), decision.said.c_str());
    QCOMPARE(decision.said.starts_with("restored"), !on.isEmpty());
    QCOMPARE(decision.setAside, setAside);
}

namespace {

int s_clockReads = 0;
ClockReading countedClocks()
{
    ++s_clockReads;
    return {kBoot, kNowBootMs + s_clockReads * 1000, kNowWallMs, true};
}

} // namespace

void TestRestore::keeperWritesOnlyChanges()
{
    // Flash wears with every write: only a change of the driven relays is written (each write
    // reads the clocks once), nothing before the first open has decided, and one more write
    // at a clean stop dates the state.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    RestoreAsked asked;
    asked.relays = {true, false, false};
    RelayKeeper keeper(dir.path().toStdString(), asked, {}, countedClocks);
    s_clockReads = 0;
    const std::array<std::optional<bool>, 3> aOn{true, false, false};
    const std::array<std::optional<bool>, 3> allOff{false, false, false};
    QCOMPARE(keeper.afterTick(aOn), 0);
    QCOMPARE(keeper.atStop(), 0);
    QCOMPARE(s_clockReads, 0); // not decided yet: nothing written
    QVERIFY(!QFile::exists(dir.filePath("relays.state")));

    QCOMPARE(keeper.atFirstOpen().said, std::string("nothing restored: no state kept yet"));
    s_clockReads = 0;
    QCOMPARE(keeper.afterTick({std::nullopt, std::nullopt, std::nullopt}), 0); // before a tick
    for (int tick = 0; tick < 10; ++tick)
        QCOMPARE(keeper.afterTick(aOn), 0);
    QCOMPARE(s_clockReads, 1);
    QCOMPARE(keeper.afterTick(allOff), 0);
    QCOMPARE(keeper.afterTick(aOn), 0);
    QCOMPARE(s_clockReads, 3);
    QCOMPARE(keeper.atStop(), 0);
    QCOMPARE(s_clockReads, 4);

    // The next start reads what the stop left: relay A on, dated at the stop.
    RelayKeeper next(dir.path().toStdString(), asked, {}, countedClocks);
    const RestoreDecision decision = next.atFirstOpen();
    QCOMPARE(decision.on, (std::array<bool, 3>{true, false, false}));
    QVERIFY2(decision.said.find("1 s old") != std::string::npos, decision.said.c_str());
}

void TestRestore::killedWhileWriting()
{
    // A writer killed at random moments, a few hundred times, each time while it writes the
    // state over and over: what is left is always a whole state, the last one or the one
    // before, and reads back valid.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string directory = dir.path().toStdString();
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    long long next = 1;
    long long lastSeen = 0;
    for (int round = 0; round < 300; ++round) {
        QProcess writer;
        writer.start(STATE_WRITER, {dir.path(), QString::number(next)});
        QVERIFY2(writer.waitForReadyRead(20000), qPrintable(writer.readAllStandardError()));
        ::usleep(useconds_t(random.bounded(3000)));
        QVERIFY(::kill(pid_t(writer.processId()), SIGKILL) == 0);
        QVERIFY(writer.waitForFinished(20000));

        int error = 0;
        const std::optional<std::string> text = StateFile::read(directory, error);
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
