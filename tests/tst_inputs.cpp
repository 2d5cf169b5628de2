// SPDX-License-Identifier: MIT
// The inputs' rules: how the drivers' counts of changes become pulses counted and states
// published, and which changes the debounce lets through. Samples land at any moment between
// edges, so besides the tables a seeded simulation samples random waveforms at random moments.
#include "input_counter.h"
#include "input_debounce.h"
#include "support/test_seed.h"

#include <QRandomGenerator>
#include <QTest>

#include <random>

namespace {

constexpr size_t kDcd = 2;
constexpr size_t kRi = 3;

InputSample onDcd(bool active, uint32_t changes)
{
    InputSample sample;
    sample.active[kDcd] = active;
    sample.changes[kDcd] = changes;
    return sample;
}

// One sample per word, the level then the count of changes, and when it was read where that
// matters, e.g. "0:0 1:1 0:2" or "0:0@0 1:0@5 1:1@20"; the lag the driver's counts may have
// is 64 ms.
QList<std::pair<InputSample, int64_t>> samplesOf(const QString &text, size_t line,
                                                 bool ringCountsEnds = false)
{
    QList<std::pair<InputSample, int64_t>> samples;
    for (const QString &word : text.split(' ', Qt::SkipEmptyParts)) {
        InputSample sample;
        sample.active[line] = word.section(':', 0, 0) == "1";
        sample.changes[line] = word.section(':', 1, 1).section('@', 0, 0).toUInt();
        sample.ringCountsEnds = ringCountsEnds;
        sample.countsLagMs = 64;
        // Far apart unless given: the counts had time.
        const int64_t at =
            word.contains('@') ? word.section('@', 1).toLongLong() : int64_t(samples.size()) * 1000;
        samples << std::pair{sample, at};
    }
    return samples;
}

QString statesText(const std::vector<bool> &states)
{
    QString text;
    for (const bool state : states)
        text += state ? '1' : '0';
    return text;
}

} // namespace

class TestInputs : public QObject {
    Q_OBJECT

private slots:
    void counts_data();
    void counts();
    void countsGoOnAcrossDevices();
    void countsAnyOrderOfSamples();
    void countsWhenTheCountsLag();
    void debounce_data();
    void debounce();
    void debounceAnyOrderOfChanges();
};

void TestInputs::counts_data()
{
    QTest::addColumn<QString>("samples"); // DCD's level:count per sample, the first at open
    QTest::addColumn<bool>("ringCountsEnds");
    QTest::addColumn<quint64>("count");
    QTest::addColumn<QString>("states"); // what the last sample publishes, in order

    QTest::newRow("nothing happens") << "0:5 0:5" << false << quint64(0) << "";
    QTest::newRow("active at open is not a rise") << "1:5 1:5" << false << quint64(0) << "";
    QTest::newRow("a rise") << "0:5 1:6" << false << quint64(1) << "1";
    QTest::newRow("a rise, then its end") << "0:5 1:6 0:7" << false << quint64(1) << "0";
    QTest::newRow("a pulse between two samples: shown whole")
        << "0:5 0:7" << false << quint64(1) << "10";
    QTest::newRow("fifty pulses between two samples")
        << "0:0 0:100" << false << quint64(50) << "10";
    QTest::newRow("an end and a new rise between two samples")
        << "1:0 1:2" << false << quint64(1) << "01";
    QTest::newRow("a pulse and a rise") << "0:0 1:3" << false << quint64(2) << "101";
    QTest::newRow("the driver missed one change: the levels tell")
        << "0:0 1:0" << false << quint64(1) << "1";
    QTest::newRow("the counter wraps") << "0:4294967295 1:0" << false << quint64(1) << "1";
    // A USB adapter's counts come with its status packets, after the levels: a level ahead of
    // them is an edge at once, and the count that follows is the same edge.
    QTest::newRow("a rise, its count late") << "0:0@0 1:0@5 1:1@20" << false << quint64(1) << "";
    QTest::newRow("a pulse, both counts late")
        << "0:0@0 1:0@5 0:0@10 0:2@30" << false << quint64(1) << "";
    QTest::newRow("a pulse, its counts late, and another rise")
        << "0:0@0 1:0@5 0:0@10 1:2@30" << false << quint64(2) << "1";
    QTest::newRow("a count that never comes: the driver missed it")
        << "0:0@0 1:0@5 1:0@200 0:1@300" << false << quint64(1) << "0";
    // The 8250 counts RI only as it ends, and wakes the watcher only then.
    QTest::newRow("ends only: rise seen at a tick, then its end")
        << "0:3 1:3 0:4" << true << quint64(1) << "0";
    QTest::newRow("ends only: a whole pulse seen as its end")
        << "0:3 0:4" << true << quint64(1) << "10";
    QTest::newRow("ends only: three pulses, the last still on")
        << "0:0 1:2" << true << quint64(3) << "101";
    QTest::newRow("ends only: active at open, then its end")
        << "1:0 0:1" << true << quint64(0) << "0";
}

void TestInputs::counts()
{
    QFETCH(QString, samples);
    QFETCH(bool, ringCountsEnds);
    QFETCH(quint64, count);
    QFETCH(QString, states);

    // On DCD, or on RI where the driver counts RI's ends: the other lines count both edges.
    const size_t line = ringCountsEnds ? kRi : kDcd;
    const auto sequence = samplesOf(samples, line, ringCountsEnds);
    InputCounter counter;
    std::array<InputCounter::Step, 4> steps = counter.begin(sequence.first().first);
    for (qsizetype i = 1; i < sequence.size(); ++i)
        steps = counter.take(sequence[i].first, sequence[i].second);
    QCOMPARE(counter.count(line), count);
    QCOMPARE(statesText(steps[line].states()), states);
    QCOMPARE(counter.level(line), sequence.last().first.active[line]);
    for (size_t other = 0; other < 4; ++other) {
        if (other != line)
            QCOMPARE(counter.count(other), quint64(0));
    }
}

void TestInputs::countsGoOnAcrossDevices()
{
    InputCounter counter;
    counter.begin(onDcd(false, 100));
    counter.take(onDcd(false, 104), 1000); // two pulses
    QCOMPARE(counter.count(kDcd), quint64(2));
    // Replugged: the new device's counter starts elsewhere; it is a difference from there.
    // Inactive before and active now: it rose while the device was away.
    auto steps = counter.begin(onDcd(true, 7));
    QCOMPARE(counter.count(kDcd), quint64(3));
    QCOMPARE(statesText(steps[kDcd].states()), QString("1"));
    counter.take(onDcd(true, 9), 2000); // one more pulse, ending active
    QCOMPARE(counter.count(kDcd), quint64(4));
    // Read at the tick only (a driver without counts): a change is one edge.
    counter.takeLevels({false, false, false, false});
    counter.takeLevels({false, false, true, false});
    QCOMPARE(counter.count(kDcd), quint64(5));
}

void TestInputs::countsAnyOrderOfSamples()
{
    // Random waveforms on all four lines, the driver counting as drivers do (RI's ends only,
    // on half of the schedules); samples at random moments, each consistent (no change between
    // its reads, as the watcher makes sure). After every sample the count is the true number
    // of rises, and the states published lead from the old level to the new one, alternating.
    const quint32 seed = QRandomGenerator::global()->generate();
    std::mt19937 random(seed);
    for (int schedule = 0; schedule < 3000; ++schedule) {
        const bool ringCountsEnds = schedule % 2 == 1;
        std::array<bool, 4> level{};
        std::array<uint32_t, 4> changes{};
        std::array<quint64, 4> rises{};
        for (size_t i = 0; i < 4; ++i) {
            level[i] = random() % 2;
            changes[i] = uint32_t(random());
        }
        const auto sampleNow = [&] {
            InputSample sample;
            sample.active = level;
            sample.changes = changes;
            sample.ringCountsEnds = ringCountsEnds;
            return sample;
        };
        InputCounter counter;
        counter.begin(sampleNow());
        std::array<bool, 4> published = level;
        const int events = 1 + int(random() % 60);
        for (int event = 0; event < events; ++event) {
            const size_t line = random() % 4;
            level[line] = !level[line];
            if (level[line])
                ++rises[line];
            if (!(ringCountsEnds && line == kRi && level[line]))
                ++changes[line];
            if (random() % 3 != 0 && event + 1 < events)
                continue; // no sample yet: more edges pile up
            const auto steps = counter.take(sampleNow(), event);
            for (size_t i = 0; i < 4; ++i) {
                const QByteArray where = QStringLiteral("seed %1, schedule %2, event %3, line %4")
                                             .arg(seed)
                                             .arg(schedule)
                                             .arg(event)
                                             .arg(i)
                                             .toUtf8();
                QVERIFY2(counter.count(i) == rises[i], where.constData());
                for (const bool state : steps[i].states()) {
                    QVERIFY2(state != published[i], where.constData());
                    published[i] = state;
                }
                QVERIFY2(published[i] == level[i], where.constData());
            }
        }
    }
}

void TestInputs::countsWhenTheCountsLag()
{
    // A USB adapter: the levels read live, the counts arriving with its status packets, each
    // change's count a random time (up to 40 ms) behind its level, in order; bounces; samples
    // at random moments, also between a level and its count, and long after it. Never more
    // counted than became active; once the counts have caught up, exactly as many; the states
    // published alternate and end at the level read.
    const quint32 seed = testSeed();
    std::mt19937 random(seed);
    for (int schedule = 0; schedule < 3000; ++schedule) {
        struct Pending {
            int64_t due;
        };
        std::array<bool, 4> level{};
        std::array<uint32_t, 4> shown{}; // the counts as the driver shows them now
        std::array<std::vector<Pending>, 4> pending;
        std::array<quint64, 4> rises{};
        std::array<int64_t, 4> lastChange{};
        int64_t now = 0;
        const auto sampleNow = [&] {
            for (size_t i = 0; i < 4; ++i) {
                while (!pending[i].empty() && pending[i].front().due <= now) {
                    ++shown[i];
                    pending[i].erase(pending[i].begin());
                }
            }
            InputSample sample;
            sample.active = level;
            sample.changes = shown;
            sample.countsLagMs = 64;
            return sample;
        };
        InputCounter counter;
        counter.begin(sampleNow());
        std::array<bool, 4> published = level;
        for (int event = 0; event < 80; ++event) {
            now += int64_t(random() % 30);
            if (random() % 2) {
                const size_t line = random() % 4;
                level[line] = !level[line];
                rises[line] += level[line] ? 1 : 0;
                lastChange[line] = now;
                const int64_t due = std::max(pending[line].empty() ? 0 : pending[line].back().due,
                                             now + int64_t(random() % 41));
                pending[line].push_back({due});
                if (random() % 2)
                    continue; // bounces: no sample between them
            }
            const auto steps = counter.take(sampleNow(), now);
            for (size_t i = 0; i < 4; ++i) {
                const QByteArray where = QStringLiteral("seed %1, schedule %2, event %3, line %4")
                                             .arg(seed)
                                             .arg(schedule)
                                             .arg(event)
                                             .arg(i)
                                             .toUtf8();
                QVERIFY2(counter.count(i) <= rises[i], where.constData());
                if (pending[i].empty() && now - lastChange[i] > 64)
                    QVERIFY2(counter.count(i) == rises[i], where.constData());
                for (const bool state : steps[i].states()) {
                    QVERIFY2(state != published[i], where.constData());
                    published[i] = state;
                }
                QVERIFY2(published[i] == level[i], where.constData());
            }
        }
    }
}

void TestInputs::debounce_data()
{
    QTest::addColumn<int>("debounceMs");
    QTest::addColumn<QString>("changes");   // level@ms, in order
    QTest::addColumn<QString>("published"); // level@ms, as published

    QTest::newRow("none: every change at once") << 0 << "1@0 0@3 1@4"
                                                << "1@0 0@3 1@4";
    QTest::newRow("none: the same level again is nothing") << 0 << "0@5"
                                                           << "";
    QTest::newRow("a level that lasts") << 50 << "1@0"
                                        << "1@50";
    QTest::newRow("a bounce shorter than the time") << 50 << "1@0 0@20"
                                                    << "";
    QTest::newRow("bounces, then it stays") << 50 << "1@0 0@5 1@10 0@12 1@30"
                                            << "1@80";
    QTest::newRow("on, then off, each lasting") << 50 << "1@0 0@100"
                                                << "1@50 0@150";
    QTest::newRow("exactly the time lasts") << 1 << "1@0"
                                            << "1@1";
    QTest::newRow("a pulse shown whole in one sample") << 10 << "1@7 0@7"
                                                       << "";
}

void TestInputs::debounce()
{
    QFETCH(int, debounceMs);
    QFETCH(QString, changes);
    QFETCH(QString, published);

    InputDebounce debounce(debounceMs);
    debounce.start(false);
    QStringList said;
    const auto runUntil = [&](int64_t ms) {
        while (const auto deadline = debounce.deadline()) {
            if (*deadline > ms)
                break;
            if (const auto level = debounce.due(*deadline))
                said << QStringLiteral("%1@%2").arg(*level ? 1 : 0).arg(*deadline);
        }
    };
    for (const QString &change : changes.split(' ', Qt::SkipEmptyParts)) {
        const bool level = change.section('@', 0, 0) == "1";
        const int64_t at = change.section('@', 1).toLongLong();
        runUntil(at);
        if (const auto now = debounce.change(level, at))
            said << QStringLiteral("%1@%2").arg(*now ? 1 : 0).arg(at);
    }
    runUntil(1'000'000);
    QCOMPARE(said.join(' '), published);
}

void TestInputs::debounceAnyOrderOfChanges()
{
    // Random changes at random times, the deadline served whenever it is due: a level is
    // published only once it has lasted the time, and every level that lasted it is published.
    const quint32 seed = QRandomGenerator::global()->generate();
    std::mt19937 random(seed);
    for (int schedule = 0; schedule < 3000; ++schedule) {
        const int ms = 1 + int(random() % 100);
        InputDebounce debounce(ms);
        debounce.start(false);
        bool level = false;
        int64_t since = 0; // the raw level's
        int64_t now = 0;
        bool published = false;
        const QByteArray where =
            QStringLiteral("seed %1, schedule %2").arg(seed).arg(schedule).toUtf8();
        for (int event = 0; event < 50; ++event) {
            const int64_t next = now + int64_t(random() % uint32_t(2 * ms + 1));
            while (const auto deadline = debounce.deadline()) {
                if (*deadline > next)
                    break;
                if (const auto state = debounce.due(*deadline)) {
                    QVERIFY2(*state == level && *deadline - since >= ms, where.constData());
                    published = *state;
                }
            }
            // Whatever lasted the time by now is out.
            if (next - since >= ms)
                QVERIFY2(published == level, where.constData());
            now = next;
            if (random() % 2) {
                level = !level;
                since = now;
                if (const auto state = debounce.change(level, now)) {
                    QVERIFY2(*state == level && ms == 0, where.constData());
                    published = *state;
                }
            }
            QCOMPARE(debounce.published(), published);
        }
    }
}

QTEST_APPLESS_MAIN(TestInputs)
#include "tst_inputs.moc"
