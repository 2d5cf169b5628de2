// SPDX-License-Identifier: MIT
// What the relays do and when: durations as the command line spells them, the relay options and
// their refusals, and the timed state machine, in a few cases told step by step and in thousands
// of random schedules of commands, port closes and deadlines, each checked against the rules.
#include "duration.h"
#include "relay_machine.h"
#include "relay_timing.h"
#include "support/test_seed.h"

#include <QRandomGenerator>
#include <QTest>

#include <map>

using Verb = RelayMachine::Verb;
using Outcome = RelayMachine::Outcome;
using Millis = RelayMachine::Millis;

Q_DECLARE_METATYPE(std::optional<qint64>)

class TestRelays : public QObject {
    Q_OBJECT

private slots:
    void durations_data();
    void durations();
    void durationText_data();
    void durationText();
    void options_data();
    void options();
    void interlockWithDeadTime();
    void pressedAgain();
    void maxOnStartsAgainWithEachOn();
    void answers();
    void randomSchedules();
};

void TestRelays::durations_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<qint64>>("ms");
    const std::optional<qint64> refused;
    QTest::newRow("seconds") << "2" << std::optional<qint64>(2000);
    QTest::newRow("a decimal") << "0.3" << std::optional<qint64>(300);
    QTest::newRow("no whole part") << ".5" << std::optional<qint64>(500);
    QTest::newRow("milliseconds") << "300ms" << std::optional<qint64>(300);
    QTest::newRow("seconds with a unit") << "2s" << std::optional<qint64>(2000);
    QTest::newRow("decimal seconds") << "1.5s" << std::optional<qint64>(1500);
    QTest::newRow("minutes") << "5min" << std::optional<qint64>(300'000);
    QTest::newRow("hours") << "2h" << std::optional<qint64>(7'200'000);
    QTest::newRow("a decimal hour") << "0.5h" << std::optional<qint64>(1'800'000);
    QTest::newRow("days") << "7d" << std::optional<qint64>(604'800'000);
    QTest::newRow("zero") << "0" << std::optional<qint64>(0);
    QTest::newRow("empty") << "" << refused;
    QTest::newRow("a unit alone") << "ms" << refused;
    QTest::newRow("a blank before the unit") << "300 ms" << refused;
    QTest::newRow("a sign") << "-1" << refused;
    QTest::newRow("an exponent") << "1e3" << refused;
    QTest::newRow("finer than a millisecond") << "0.0005" << refused;
    QTest::newRow("half a millisecond") << "1.5ms" << refused;
    QTest::newRow("an unknown unit") << "3m" << refused;
    QTest::newRow("a unit in capitals") << "2S" << refused;
    QTest::newRow("a point alone") << "2." << refused;
    QTest::newRow("huge") << "99999999999999999999" << refused;
}

void TestRelays::durations()
{
    QFETCH(QString, text);
    QFETCH(std::optional<qint64>, ms);
    const std::optional<int64_t> parsed = parseDuration(text.toStdString());
    QCOMPARE(parsed.has_value(), ms.has_value());
    if (ms)
        QCOMPARE(qint64(*parsed), *ms);
}

void TestRelays::durationText_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("text");
    QTest::newRow("ms") << qint64(300) << "300 ms";
    QTest::newRow("s") << qint64(2000) << "2 s";
    QTest::newRow("1.5 s") << qint64(1500) << "1.5 s";
    QTest::newRow("min") << qint64(300'000) << "5 min";
    QTest::newRow("h") << qint64(7'200'000) << "2 h";
    QTest::newRow("odd") << qint64(1234) << "1234 ms";
}

void TestRelays::durationText()
{
    QFETCH(qint64, ms);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(::durationText(ms)), text);
}

void TestRelays::options_data()
{
    QTest::addColumn<QStringList>("options"); // "--pulse a=1" …, applied in order
    QTest::addColumn<QString>("error");       // the last one's, or "" when all are taken
    QTest::newRow("a pulse in ms") << QStringList{"--pulse a=300ms"} << "";
    QTest::newRow("the shortest pulse") << QStringList{"--pulse a=50ms"} << "";
    QTest::newRow("too short a pulse")
        << QStringList{"--pulse a=49ms"}
        << "--pulse a=49ms: give a duration from 50 ms to 1 h: seconds (2, 0.3) or a number "
           "with ms, s, min, h or d (300ms, 5min)";
    QTest::newRow("too long a pulse") << QStringList{"--pulse a=3601"} << "from 50 ms to 1 h";
    QTest::newRow("no relay") << QStringList{"--pulse 2"}
                              << "--pulse 2: give a relay and a duration, e.g. a=300ms";
    QTest::newRow("relay d") << QStringList{"--pulse d=2"} << "--pulse d=2: the relay is a, b or c";
    QTest::newRow("twice") << QStringList{"--pulse a=1", "--pulse a=2"}
                           << "that relay has a pulse already";
    QTest::newRow("max-on") << QStringList{"--max-on b=2h"} << "";
    QTest::newRow("max-on too short") << QStringList{"--max-on b=999ms"} << "from 1 s to 7 d";
    QTest::newRow("max-on too long") << QStringList{"--max-on b=8d"} << "from 1 s to 7 d";
    QTest::newRow("max-on on a momentary relay")
        << QStringList{"--pulse a=1", "--max-on a=1h"} << "that relay is momentary (--pulse)";
    QTest::newRow("a pulse on a relay with max-on")
        << QStringList{"--max-on a=1h", "--pulse a=1"} << "that relay has --max-on";
    QTest::newRow("a group") << QStringList{"--interlock a,c"} << "";
    QTest::newRow("one relay") << QStringList{"--interlock a"} << "a group needs two or three";
    QTest::newRow("dead time") << QStringList{"--dead-time 500ms"} << "";
    QTest::newRow("no dead time") << QStringList{"--dead-time 0"} << "";
    QTest::newRow("too long a dead time")
        << QStringList{"--dead-time 2h"} << "--dead-time 2h: give a duration from 0 ms to 1 h";
}

void TestRelays::options()
{
    QFETCH(QStringList, options);
    QFETCH(QString, error);
    RelayTiming timing;
    std::optional<std::string> last;
    for (const QString &option : options) {
        const std::string value = option.section(' ', 1).toStdString();
        const QString name = option.section(' ', 0, 0);
        last = name == "--pulse"       ? timing.addPulse(value)
               : name == "--max-on"    ? timing.addMaxOn(value)
               : name == "--interlock" ? timing.setInterlock(value)
                                       : timing.setDeadTime(value);
    }
    if (error.isEmpty())
        QVERIFY2(!last, last ? last->c_str() : "");
    else
        QVERIFY2(last && QString::fromStdString(*last).contains(error), last ? last->c_str() : "");
}

namespace {

// Whether a relay on at now has been on for longer than its pulse or its longest on-time (from
// its last ON), beyond the loop's lateness.
bool limitPassed(Millis now, const RelayTiming &timing, size_t i, Millis onAt, Millis lastOn,
                 Millis slack)
{
    if (timing.pulseMs[i])
        return now - onAt > timing.pulseMs[i] + slack;
    if (timing.maxOnMs[i])
        return now - lastOn > timing.maxOnMs[i] + slack;
    return false;
}

QString levelsOf(const RelayMachine &machine)
{
    const std::array<bool, 3> on = machine.levels();
    return QStringLiteral("A=%1 B=%2 C=%3").arg(int(on[0])).arg(int(on[1])).arg(int(on[2]));
}

} // namespace

void TestRelays::interlockWithDeadTime()
{
    // B asked for while A is on: A off at once, B on only once A has been off for the dead
    // time; the deadline says when. (On a clock read to the millisecond below, one more.)
    {
        RelayTiming grained;
        QVERIFY(!grained.setInterlock("a,b"));
        QVERIFY(!grained.setDeadTime("500ms"));
        QVERIFY(!grained.addPulse("c=50ms"));
        RelayMachine machine(grained, 1);
        machine.setReady(true, 0);
        QVERIFY(machine.command(Relay::A, Verb::On, 1000));
        QVERIFY(machine.command(Relay::B, Verb::On, 2000));
        QCOMPARE(machine.nextDeadline(), std::optional<Millis>(2501));
        machine.advance(2501);
        QCOMPARE(levelsOf(machine), QString("A=0 B=1 C=0"));
        QVERIFY(machine.command(Relay::C, Verb::On, 3000));
        QCOMPARE(machine.nextDeadline(), std::optional<Millis>(3051));
    }
    RelayTiming timing;
    QVERIFY(!timing.setInterlock("a,b"));
    QVERIFY(!timing.setDeadTime("500ms"));
    RelayMachine machine(timing);
    machine.setReady(true, 0);
    QVERIFY(machine.command(Relay::A, Verb::On, 1000));
    QCOMPARE(levelsOf(machine), QString("A=1 B=0 C=0"));
    QVERIFY(machine.command(Relay::B, Verb::On, 2000));
    QCOMPARE(levelsOf(machine), QString("A=0 B=0 C=0"));
    QCOMPARE(machine.nextDeadline(), std::optional<Millis>(2500));
    machine.advance(2499);
    QCOMPARE(levelsOf(machine), QString("A=0 B=0 C=0"));
    machine.advance(2500);
    QCOMPARE(levelsOf(machine), QString("A=0 B=1 C=0"));
    // A group member long off: on at once.
    QVERIFY(machine.command(Relay::B, Verb::Off, 3000));
    QVERIFY(machine.command(Relay::A, Verb::On, 9000));
    QCOMPARE(levelsOf(machine), QString("A=1 B=0 C=0"));
}

void TestRelays::pressedAgain()
{
    // A momentary relay pressed again during its pulse: off at once, then after a pause (its
    // pulse, 1 s at most) a whole new pulse.
    RelayTiming timing;
    QVERIFY(!timing.addPulse("a=300ms"));
    RelayMachine machine(timing);
    machine.setReady(true, 0);
    QVERIFY(machine.command(Relay::A, Verb::On, 1000));
    QCOMPARE(machine.nextDeadline(), std::optional<Millis>(1300));
    QVERIFY(machine.command(Relay::A, Verb::Toggle, 1200)); // a press, not an off
    QCOMPARE(levelsOf(machine), QString("A=0 B=0 C=0"));
    machine.advance(1500);
    QCOMPARE(levelsOf(machine), QString("A=1 B=0 C=0"));
    QCOMPARE(machine.nextDeadline(), std::optional<Millis>(1800));
    machine.advance(1800);
    QCOMPARE(levelsOf(machine), QString("A=0 B=0 C=0"));
    QCOMPARE(machine.takeEnded(), (std::vector<RelayMachine::Ended>{{Relay::A, false}}));
    // The port gone: a press waiting or running is dropped, and no ON is taken.
    QVERIFY(machine.command(Relay::A, Verb::On, 2000));
    machine.setReady(false, 2100);
    QCOMPARE(levelsOf(machine), QString("A=0 B=0 C=0"));
    QVERIFY(!machine.command(Relay::A, Verb::On, 2200));
    QVERIFY(machine.command(Relay::A, Verb::Off, 2200)); // an OFF always is
    machine.setReady(true, 5000);
    machine.advance(9000);
    QCOMPARE(levelsOf(machine), QString("A=0 B=0 C=0"));
}

void TestRelays::maxOnStartsAgainWithEachOn()
{
    RelayTiming timing;
    QVERIFY(!timing.addMaxOn("b=10s"));
    RelayMachine machine(timing);
    machine.setReady(true, 0);
    QVERIFY(machine.command(Relay::B, Verb::On, 1000));
    QCOMPARE(machine.onTimeLeft(Relay::B, 4000), Millis(7000));
    QVERIFY(machine.command(Relay::B, Verb::On, 6000)); // each new ON starts it again
    machine.advance(11'000);
    QCOMPARE(levelsOf(machine), QString("A=0 B=1 C=0"));
    machine.advance(16'000);
    QCOMPARE(levelsOf(machine), QString("A=0 B=0 C=0"));
    QCOMPARE(machine.takeEnded(), (std::vector<RelayMachine::Ended>{{Relay::B, true}}));
    QCOMPARE(machine.wanted(), (std::array<bool, 3>{}));
    // Brought back with what it had left.
    QVERIFY(machine.restore(Relay::B, 20'000, 3000));
    QCOMPARE(machine.nextDeadline(), std::optional<Millis>(23'000));
}

void TestRelays::answers()
{
    // Every command given with an id is answered once: acted when its line is written,
    // overtaken by a later one, expired while it waited, lost with the port.
    RelayTiming timing;
    QVERIFY(!timing.setInterlock("a,b"));
    QVERIFY(!timing.setDeadTime("2s"));
    RelayMachine machine(timing);
    machine.setReady(true, 0);
    QVERIFY(machine.command(Relay::A, Verb::On, 10'000, 1));
    QVERIFY(machine.command(Relay::B, Verb::On, 11'000, 2, 12'000)); // waits 2 s, expires in 1
    machine.advance(14'000);
    QVERIFY(machine.command(Relay::A, Verb::On, 14'500, 3));
    QVERIFY(machine.command(Relay::B, Verb::On, 15'000, 4)); // waits for A off + 2 s
    QVERIFY(machine.command(Relay::B, Verb::Off, 15'500, 5));
    QVERIFY(machine.command(Relay::B, Verb::On, 16'000, 6));
    machine.setReady(false, 16'500);
    const std::vector<RelayMachine::Answer> expected = {
        {1, Relay::A, Outcome::Acted, true},  {2, Relay::B, Outcome::Expired, false},
        {3, Relay::A, Outcome::Acted, true},  {4, Relay::B, Outcome::Overtaken, false},
        {5, Relay::B, Outcome::Acted, false}, {6, Relay::B, Outcome::Lost, false}};
    QCOMPARE(machine.takeAnswers(), expected);
}

void TestRelays::randomSchedules()
{
    // Thousands of schedules: commands from several hands (on, off, toggle, with and without a
    // time limit), re-presses, the port closing and opening, deadlines met a little late (the
    // loop's scheduling) and commands landing at the very instant of a deadline. After every
    // step:
    // - never two of the interlocked group on, not even between two writes;
    // - a member of the group comes on only once every other has been off for the dead time;
    // - a pulse lasts its time (plus the loop's lateness), a longest on-time counts from the
    //   last ON, and a relay that went off by itself did so at that time, not earlier;
    // - an ON that may act acts at once, an OFF always does, and nothing comes on while the
    //   port can't be driven;
    // - every command with an id is answered exactly once.
    const quint32 seed = testSeed();
    QRandomGenerator random(seed);
    const auto chance = [&](double p) { return random.generateDouble() < p; };
    const auto between = [&](Millis low, Millis high) {
        return low + Millis(random.bounded(quint32(high - low + 1)));
    };
    constexpr Millis kSlack = 3; // how late the loop may wake for a deadline
    int groupSwitches = 0;
    int maxOnEnds = 0;
    for (int schedule = 0; schedule < 3000; ++schedule) {
        const QByteArray where =
            QStringLiteral("seed %1, schedule %2").arg(seed).arg(schedule).toUtf8();
        RelayTiming timing;
        for (size_t i = 0; i < 3; ++i) {
            if (chance(0.3))
                timing.pulseMs[i] = between(50, 3000);
            else if (chance(0.4))
                timing.maxOnMs[i] = between(1000, 8000);
        }
        if (chance(0.6)) {
            timing.interlocked = {true, true, chance(0.4)};
            timing.deadTimeMs = between(0, 2000);
        }
        RelayMachine machine(timing);
        Millis now = between(0, 100'000);
        machine.setReady(true, now);
        bool ready = true;

        std::array<bool, 3> level{};
        std::array<Millis, 3> onAt{}, offAt{};
        offAt.fill(-1'000'000);
        std::array<Millis, 3> lastOn{}; // the last ON that acted while on, or the on itself
        std::map<RelayMachine::CommandId, int> answered;
        RelayMachine::CommandId ids = 0;
        std::vector<RelayMachine::CommandId> given;

        // Checks what the last call did at now.
        const auto observe = [&](std::optional<Relay> onTaken) -> bool {
            const std::array<bool, 3> now_ = machine.levels();
            std::array<bool, 3> endedByItself{};
            for (const RelayMachine::Ended &ended : machine.takeEnded())
                endedByItself[indexOf(ended.relay)] = true;
            for (const RelayMachine::Answer &answer : machine.takeAnswers())
                ++answered[answer.id];
            int groupOn = 0;
            for (size_t i = 0; i < 3; ++i) {
                const QByteArray what =
                    where + ", relay " + char('A' + i) + " at " + QByteArray::number(now);
                if (now_[i] && timing.interlocked[i])
                    ++groupOn;
                if (now_[i] && !level[i]) {
                    if (!ready) {
                        qWarning("%s: on while the port can't be driven", what.constData());
                        return false;
                    }
                    if (timing.interlocked[i]) {
                        ++groupSwitches;
                        for (size_t j = 0; j < 3; ++j) {
                            if (j != i && timing.interlocked[j] &&
                                offAt[j] > now - timing.deadTimeMs) {
                                qWarning("%s: on %lld ms after %c went off", what.constData(),
                                         (long long)(now - offAt[j]), 'A' + int(j));
                                return false;
                            }
                        }
                    }
                    onAt[i] = lastOn[i] = now;
                } else if (!now_[i] && level[i]) {
                    offAt[i] = now;
                    const Millis lasted = now - (timing.pulseMs[i] ? onAt[i] : lastOn[i]);
                    const Millis limit = timing.pulseMs[i] ? timing.pulseMs[i] : timing.maxOnMs[i];
                    if (endedByItself[i] && (lasted < limit || lasted > limit + kSlack)) {
                        qWarning("%s: went off by itself after %lld ms, not %lld", what.constData(),
                                 (long long)lasted, (long long)limit);
                        return false;
                    }
                    if (endedByItself[i] && timing.maxOnMs[i])
                        ++maxOnEnds;
                } else if (now_[i] && level[i] && onTaken == Relay(i) && !timing.pulseMs[i]) {
                    lastOn[i] = now; // an ON while on: its longest on-time starts again
                }
                if (now_[i] && limitPassed(now, timing, i, onAt[i], lastOn[i], kSlack)) {
                    qWarning("%s: on for longer than it may be", what.constData());
                    return false;
                }
            }
            if (groupOn > 1) {
                qWarning("%s at %lld: two of the group on", where.constData(), (long long)now);
                return false;
            }
            level = now_;
            return true;
        };

        for (int step = 0; step < 120; ++step) {
            Millis at = now + between(0, 2500);
            bool sameInstant = false;
            // The deadlines that fall due first, each met a little late at most.
            for (std::optional<Millis> due = machine.nextDeadline(); due && *due <= at;
                 due = machine.nextDeadline()) {
                // Now and then a command lands at the very instant of a deadline, before the
                // timer that was due then has run.
                if (chance(0.1) && *due >= now) {
                    at = *due;
                    sameInstant = true;
                    break;
                }
                now = std::max(now, *due + between(0, kSlack));
                machine.advance(now);
                QVERIFY(observe(std::nullopt));
            }
            now = std::max(now, at);
            if (!sameInstant) {
                machine.advance(now);
                QVERIFY(observe(std::nullopt));
            }
            const double event = random.generateDouble();
            if (event < 0.07 && !sameInstant) {
                ready = !ready;
                machine.setReady(ready, now);
                QVERIFY(observe(std::nullopt));
                continue;
            }
            const Relay relay = Relay(random.bounded(3));
            const size_t i = indexOf(relay);
            const double v = random.generateDouble();
            // At a deadline's instant a toggle's meaning waits on the deadline: plain ON or OFF.
            const Verb verb = v < 0.5                  ? Verb::On
                              : v < 0.8 || sameInstant ? Verb::Off
                                                       : Verb::Toggle;
            const RelayMachine::CommandId id = chance(0.7) ? ++ids : 0;
            const std::optional<Millis> expires =
                chance(0.2) ? std::optional<Millis>(now + between(1, 3000)) : std::nullopt;
            const bool wasWanted = machine.wanted()[i];
            const bool taken = machine.command(relay, verb, now, id, expires);
            const bool asksOn =
                verb == Verb::On || (verb == Verb::Toggle && (timing.pulseMs[i] || !wasWanted));
            // Only an ON while the port can't be driven is refused.
            QVERIFY2(taken == (ready || !asksOn), where.constData());
            if (taken && id)
                given.push_back(id);
            QVERIFY(observe(taken && asksOn ? std::optional(relay) : std::nullopt));
            // An OFF acts at once; so does an ON that nothing holds back.
            if (!asksOn)
                QVERIFY2(!machine.levels()[i], where.constData());
            else if (taken && !timing.interlocked[i] && !timing.pulseMs[i] &&
                     (!expires || *expires > now))
                QVERIFY2(machine.levels()[i], where.constData());
        }
        // The end: everything off, and every command with an id answered exactly once.
        for (const Relay relay : kRelays)
            machine.command(relay, Verb::Off, now);
        machine.setReady(false, now);
        QVERIFY(observe(std::nullopt));
        for (const RelayMachine::CommandId id : given)
            QVERIFY2(answered[id] == 1,
                     qPrintable(QStringLiteral("%1: command %2 answered %3 times")
                                    .arg(QString::fromUtf8(where))
                                    .arg(id)
                                    .arg(answered[id])));
    }
    QVERIFY2(groupSwitches > 1000 && maxOnEnds > 100,
             qPrintable(QStringLiteral("seed %1: %2 group switches, %3 ends by max-on")
                            .arg(seed)
                            .arg(groupSwitches)
                            .arg(maxOnEnds)));
}

QTEST_GUILESS_MAIN(TestRelays)
#include "tst_relays.moc"
