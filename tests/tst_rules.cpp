// SPDX-License-Identifier: MIT
// Local rules: how --rule is read and refused, and the rules acting through the relay machine
// over thousands of random schedules of input edges (bounces among them), remote commands,
// the network door lost and back, and the port closing and opening again.
#include "local_rule.h"
#include "relay_machine.h"
#include "rule_runner.h"
#include "support/test_seed.h"

#include <QRandomGenerator>
#include <QTest>

using Verb = RelayMachine::Verb;
using Millis = RelayMachine::Millis;

class TestRules : public QObject {
    Q_OBJECT

private slots:
    void reading_data();
    void reading();
    void severalOnOneEdgeActInOrder();
    void randomSchedules();
};

void TestRules::reading_data()
{
    QTest::addColumn<QStringList>("rules");
    QTest::addColumn<QString>("error"); // the last rule's, or "" when all are taken
    QTest::newRow("a toggle") << QStringList{"cts:on=a:toggle"} << "";
    QTest::newRow("off at an edge") << QStringList{"dcd:on=b:off"} << "";
    QTest::newRow("only offline") << QStringList{"dsr:on=c:on@offline"} << "";
    QTest::newRow("capitals") << QStringList{"RI:OFF=A:ON"} << "";
    QTest::newRow("no action") << QStringList{"cts:on"}
                               << "--rule cts:on: give WHEN=ACTION, e.g. cts:on=a:toggle";
    QTest::newRow("an unknown input")
        << QStringList{"rts:on=a:on"} << "--rule rts:on=a:on: the input is dsr, cts, dcd or ri";
    QTest::newRow("no edge") << QStringList{"cts=a:on"} << "the input is dsr, cts, dcd or ri";
    QTest::newRow("a toggle for an edge")
        << QStringList{"cts:toggle=a:on"} << "an input's edge is on (it became active) or off";
    QTest::newRow("an unknown relay")
        << QStringList{"cts:on=d:on"} << "--rule cts:on=d:on: the relay is a, b or c";
    QTest::newRow("an unknown action")
        << QStringList{"cts:on=a:flip"} << "what the relay does is on, off or toggle";
    QTest::newRow("something else after it")
        << QStringList{"cts:on=a:on@online"} << "only @offline may follow the action";
    QTest::newRow("given twice") << QStringList{"cts:on=a:on", "CTS:ON=A:ON"} << "given twice";
    QTest::newRow("contradictions")
        << QStringList{"cts:on=a:on", "cts:on=a:off"}
        << "--rule cts:on=a:off: acts on relay a at the same edge as --rule cts:on=a:on";
    QTest::newRow("the same edge, offline too")
        << QStringList{"cts:on=a:toggle", "cts:on=a:toggle@offline"}
        << "at the same edge as --rule cts:on=a:toggle";
    QTest::newRow("other relays on one edge") << QStringList{"cts:on=a:on", "cts:on=b:off"} << "";
    QTest::newRow("the other edge") << QStringList{"cts:on=a:on", "cts:off=a:off"} << "";
}

void TestRules::reading()
{
    QFETCH(QStringList, rules);
    QFETCH(QString, error);
    RuleBook book;
    std::optional<std::string> last;
    for (const QString &rule : rules)
        last = book.add(rule.toStdString());
    if (error.isEmpty())
        QVERIFY2(!last, last ? last->c_str() : "");
    else
        QVERIFY2(last && QString::fromStdString(*last).contains(error), last ? last->c_str() : "");
}

void TestRules::severalOnOneEdgeActInOrder()
{
    RuleBook book;
    for (const char *rule :
         {"dcd:on=b:off", "cts:on=c:on", "dcd:on=a:on@offline", "dcd:on=c:toggle"})
        QVERIFY(!book.add(rule));
    RuleRunner runner(book);
    QStringList fired;
    for (const LocalRule *rule : runner.changed(2, true, false, true))
        fired << QString::fromStdString(rule->text);
    QCOMPARE(fired, (QStringList{"dcd:on=b:off", "dcd:on=a:on@offline", "dcd:on=c:toggle"}));
    runner.setDoorTakesCommands(true);
    QCOMPARE(runner.changed(2, true, false, true).size(), size_t(2));
    QCOMPARE(runner.changed(2, false, false, true).size(), size_t(0));
    QCOMPARE(runner.changed(2, true, true, true).size(), size_t(0));   // a first sample
    QCOMPARE(runner.changed(2, true, false, false).size(), size_t(0)); // no port
}

void TestRules::randomSchedules()
{
    // Random rule books, with and without @offline, acting through the relay machine, with
    // random edges (bounces among them), remote commands, the door lost and back, the port
    // closed and opened again (whose first sample shows what changed meanwhile). Asserted:
    // every edge of the running device sets off exactly the rules it should, in order; an
    // @offline rule never acts while the door takes commands; nothing acts while the port is
    // closed, nor from a first sample; the interlock and its dead time hold throughout.
    const quint32 seed = testSeed();
    QRandomGenerator random(seed);
    const auto chance = [&](double p) { return random.generateDouble() < p; };
    static const char *kSpellings[] = {"dsr", "cts", "dcd", "ri"};
    static const char *kVerbs[] = {"on", "off", "toggle"};
    int firings = 0;
    int offlineFirings = 0;
    for (int schedule = 0; schedule < 3000; ++schedule) {
        const QByteArray where =
            QStringLiteral("seed %1, schedule %2").arg(seed).arg(schedule).toUtf8();
        RuleBook book;
        for (int n = 1 + int(random.bounded(4)); n > 0; --n) {
            const std::string rule = std::string(kSpellings[random.bounded(4)]) +
                                     (chance(0.5) ? ":on=" : ":off=") +
                                     char('a' + random.bounded(3)) + ':' +
                                     kVerbs[random.bounded(3)] + (chance(0.4) ? "@offline" : "");
            book.add(rule); // a contradicting one is refused, as on the command line
        }
        RelayTiming timing;
        if (chance(0.5)) {
            QVERIFY(!timing.setInterlock("a,b"));
            timing.deadTimeMs = Millis(random.bounded(1500));
        }
        if (chance(0.3))
            timing.pulseMs[2] = 100 + random.bounded(900);
        RelayMachine machine(timing);
        RuleRunner runner(book);
        Millis now = 0;
        bool ready = true;
        bool door = chance(0.5);
        runner.setDoorTakesCommands(door);
        machine.setReady(true, now);
        std::array<bool, 4> level{};
        std::array<bool, 4> published{};
        std::array<bool, 3> on{};
        std::array<Millis, 3> offAt{};
        offAt.fill(-1'000'000);

        const auto observe = [&]() -> bool {
            const std::array<bool, 3> now_ = machine.levels();
            for (size_t i = 0; i < 3; ++i) {
                if (now_[i] && !on[i]) {
                    if (!ready)
                        return false;
                    for (size_t j = 0; j < 3; ++j) {
                        if (j != i && timing.interlocked[i] && timing.interlocked[j] &&
                            (now_[j] || offAt[j] > now - timing.deadTimeMs))
                            return false;
                    }
                }
                if (!now_[i] && on[i])
                    offAt[i] = now;
            }
            on = now_;
            return true;
        };

        for (int step = 0; step < 150; ++step) {
            const Millis at = now + Millis(random.bounded(chance(0.3) ? 20u : 1500u));
            for (auto due = machine.nextDeadline(); due && *due <= at;
                 due = machine.nextDeadline()) {
                now = *due;
                machine.advance(now);
                QVERIFY2(observe(), where.constData());
            }
            now = at;
            machine.advance(now);
            QVERIFY2(observe(), where.constData());
            const double event = random.generateDouble();
            if (event < 0.05) {
                door = !door;
                runner.setDoorTakesCommands(door);
            } else if (event < 0.1) {
                ready = !ready;
                machine.setReady(ready, now);
                QVERIFY2(observe(), where.constData());
                if (ready) {
                    // The device's first sample: what changed while it was closed is a level.
                    for (int i = 0; i < 4; ++i) {
                        if (published[size_t(i)] == level[size_t(i)])
                            continue;
                        published[size_t(i)] = level[size_t(i)];
                        QVERIFY2(runner.changed(i, level[size_t(i)], true, ready).empty(),
                                 where.constData());
                    }
                }
            } else if (event < 0.25) {
                machine.command(Relay(random.bounded(3)), Verb(random.bounded(3)), now);
                QVERIFY2(observe(), where.constData());
            } else {
                // An edge, or a bounce of several; closed, the port's changes show no one.
                const int input = int(random.bounded(4));
                for (int bounce = chance(0.2) ? 3 : 1; bounce > 0; --bounce) {
                    level[size_t(input)] = !level[size_t(input)];
                    if (!ready) {
                        // A report still on its way as the port closed: it acts on nothing.
                        if (chance(0.5))
                            QVERIFY2(
                                runner.changed(input, level[size_t(input)], false, false).empty(),
                                where.constData());
                        continue;
                    }
                    published[size_t(input)] = level[size_t(input)];
                    std::vector<const LocalRule *> expected;
                    for (const LocalRule &rule : runner.book().rules()) {
                        if (rule.input == input && rule.edge == level[size_t(input)] &&
                            !(rule.offlineOnly && door))
                            expected.push_back(&rule);
                    }
                    const auto fired = runner.changed(input, level[size_t(input)], false, ready);
                    QVERIFY2(fired == expected, where.constData());
                    for (const LocalRule *rule : fired) {
                        QVERIFY2(!(rule->offlineOnly && door), where.constData());
                        machine.command(rule->relay, rule->verb, now);
                        QVERIFY2(observe(), where.constData());
                        ++firings;
                        offlineFirings += rule->offlineOnly ? 1 : 0;
                    }
                }
            }
        }
    }
    QVERIFY2(firings > 10'000 && offlineFirings > 1000,
             qPrintable(QStringLiteral("seed %1: %2 firings, %3 offline")
                            .arg(seed)
                            .arg(firings)
                            .arg(offlineFirings)));
}

QTEST_GUILESS_MAIN(TestRules)
#include "tst_rules.moc"
