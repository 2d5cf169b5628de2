// SPDX-License-Identifier: MIT
// One holder per MQTT id, over every order of events: panels given one id start, crash, stop,
// lose their connection and come back, the broker restarts with and without persistence, and
// every message reaches every subscriber after its own delay (in order per connection, as
// MQTT delivers). A seeded simulation drives the claim rule through thousands of such
// schedules and checks what must hold in all of them.
#include "id_claim.h"

#include <QRandomGenerator>
#include <QTest>

#include <map>
#include <optional>
#include <queue>
#include <random>

namespace {

using Millis = IdClaim::Millis;
using Topic = IdClaim::Topic;

constexpr Millis kStep = 50;
constexpr Millis kLongestHop = 400; // a message's delay on its way to or from the broker
constexpr Millis kLongestReconnect = 3000;
// A holder that has held the id this long is settled: no other panel may hold it with it.
constexpr Millis kSettled = 2 * IdClaim::kAnswerMs + 4 * kLongestHop;
// Two holders at once (two that took the id together) no longer than this.
constexpr Millis kLongestTwoHolders = 4 * kLongestHop + 2 * kStep;
// No holder while a panel is connected, once nothing goes wrong any more, no longer than this:
// a recheck, two checks, a reconnect and the messages' way.
constexpr Millis kLongestNoHolder =
    IdClaim::kRecheckMs + 2 * IdClaim::kAnswerMs + kLongestReconnect + 8 * kLongestHop;

struct Message {
    Topic topic;
    std::string payload;
    bool retained;
    long command = 0; // a relay's command (the topic then means nothing), by its number
};

class Simulation {
public:
    Simulation(quint64 seed, int panels) : m_random(seed)
    {
        for (int i = 0; i < panels; ++i)
            m_panels.push_back(Panel{IdClaim(token())});
    }

    // Runs for the simulated time given; the first broken promise, or empty.
    QString run(Millis duration)
    {
        for (; m_now < duration; m_now += kStep) {
            disturb();
            deliver();
            for (size_t i = 0; i < m_panels.size(); ++i) {
                wakeIfDue(i);
                if (m_panels[i].frozenUntil >= 0)
                    continue;
                connectIfDue(i);
                if (m_panels[i].connected)
                    act(i, m_panels[i].claim.timePassed(m_now));
            }
            QString broken = std::exchange(m_broken, {});
            if (broken.isEmpty())
                broken = check();
            if (!broken.isEmpty())
                return QStringLiteral("at %1 ms: %2").arg(m_now).arg(broken);
        }
        return {};
    }

    // What happened, the last lines first kept: for a failure's report.
    QStringList story() const { return m_story.split('\n').mid(m_story.count('\n') - 60); }

private:
    struct Delivery {
        Millis at;
        long sequence;
        size_t panel; // the receiver; or the broker (kBroker) for a publish on its way
        size_t from;
        int epoch;
        Message message;
        bool frozen = false; // it reached a panel that was stopped
        bool operator>(const Delivery &other) const
        {
            return at != other.at ? at > other.at : sequence > other.sequence;
        }
    };
    struct Panel {
        explicit Panel(IdClaim claimed) : claim(std::move(claimed)) {}

        IdClaim claim;
        bool running = false;
        bool connected = false;
        std::optional<Millis> connectAt; // a connection attempt due then
        bool withWill = false;           // the connection (or the one due) has the last will
        int epoch = 0;                   // which connection: messages for an old one are lost
        Millis heldSince = -1;
        Millis frozenUntil = -1;            // stopped (SIGSTOP, a paused VM) until then
        std::vector<Delivery> backlog = {}; // what reached it meanwhile, in order
    };
    static constexpr size_t kBroker = size_t(-1);

    std::string token()
    {
        return std::to_string(std::uniform_int_distribution<quint64>()(m_random));
    }
    bool chance(double p) { return std::bernoulli_distribution(p)(m_random); }
    Millis delay(Millis most) { return std::uniform_int_distribution<Millis>(1, most)(m_random); }

    void say(const QString &line) { m_story += QStringLiteral("\n%1 %2").arg(m_now).arg(line); }
    // Something went wrong for someone: the clock of the promises that hold once all is calm
    // starts again.
    void trouble(const QString &line)
    {
        say(line);
        m_calmSince = m_now;
        m_lastStopAlone = -1;
    }

    // What can happen to panels and the broker in one step.
    void disturb()
    {
        if (m_brokerUp && chance(0.0008)) {
            // The broker restarts: every connection goes; what it kept, only with persistence.
            const bool persistent = chance(0.5);
            trouble(QStringLiteral("broker restarts, %1").arg(persistent ? "persistent" : "fresh"));
            m_brokerUp = false;
            m_brokerBackAt = m_now + delay(3000);
            if (!persistent)
                m_retained.clear();
            for (size_t i = 0; i < m_panels.size(); ++i)
                drop(i, false);
        }
        // Someone switches a relay: a command, live, to every panel connected.
        if (m_brokerUp && chance(0.004))
            fromBroker(kBroker, {Topic::Check, {}, false, ++m_commands});
        if (!m_brokerUp && m_now >= m_brokerBackAt) {
            m_brokerUp = true;
            trouble(QStringLiteral("broker back"));
        }
        for (size_t i = 0; i < m_panels.size(); ++i) {
            Panel &panel = m_panels[i];
            if (!panel.running) {
                if (chance(0.002)) {
                    // Started anew: a process of its own, a token of its own.
                    panel = Panel{IdClaim(token())};
                    panel.running = true;
                    panel.connectAt = m_now + delay(500);
                    trouble(QStringLiteral("panel %1 starts").arg(i));
                }
                continue;
            }
            if (chance(0.0004)) {
                trouble(QStringLiteral("panel %1 crashes").arg(i));
                drop(i, true);
                panel.running = false;
            } else if (chance(0.0003)) {
                // The program ends: what its will would have said, then a clean disconnect;
                // the broker takes the one before it sees the other.
                trouble(QStringLiteral("panel %1 stops").arg(i));
                if (panel.connected && panel.claim.saysOfflineAtEnd() && m_brokerUp)
                    fromBroker(i, {Topic::Availability, "offline", true});
                bool othersRun = false;
                for (size_t j = 0; j < m_panels.size(); ++j)
                    othersRun = othersRun || (j != i && m_panels[j].running);
                // Its own "online", said on this connection, must not outlive it.
                const bool ownOnline = m_online == std::pair{i, panel.epoch};
                m_lastStopAlone =
                    panel.connected && ownOnline && !othersRun && m_brokerUp ? m_now : -1;
                drop(i, false);
                panel.running = false;
            } else if (panel.connected && panel.frozenUntil < 0 && chance(0.0004)) {
                // Stopped for a while, its connection kept (shorter than the keep-alive).
                panel.frozenUntil = m_now + 5000 + delay(20000);
                trouble(QStringLiteral("panel %1 is stopped").arg(i));
            } else if (panel.connected && chance(0.0005)) {
                // The network between the two goes: the broker sends the last will.
                trouble(QStringLiteral("panel %1 loses its connection").arg(i));
                drop(i, true);
                panel.withWill = false;
                panel.connectAt = m_now + delay(kLongestReconnect);
            }
        }
    }

    // The connection ends; with the will when the broker did not see a clean disconnect.
    void drop(size_t i, bool willFires)
    {
        Panel &panel = m_panels[i];
        if (panel.connected && willFires && panel.withWill && m_brokerUp)
            fromBroker(i, {Topic::Availability, "offline", true});
        if (panel.connected)
            panel.connectAt = m_now + delay(kLongestReconnect);
        panel.connected = false;
        ++panel.epoch;
        panel.claim.disconnected();
    }

    void connectIfDue(size_t i)
    {
        Panel &panel = m_panels[i];
        if (!panel.running || panel.connected || !panel.connectAt || m_now < *panel.connectAt ||
            !m_brokerUp)
            return;
        panel.connectAt.reset();
        panel.connected = true;
        ++panel.epoch;
        // The subscriptions bring what the broker kept, ahead of anything live.
        for (const auto &[topic, payload] : m_retained)
            send(i, kBroker, {topic, payload, true});
        act(i, panel.claim.connected(m_now, panel.withWill));
    }

    // A publish from a panel on its way to the broker, in order behind its others.
    void publish(size_t from, const Message &message)
    {
        Millis &last = m_lastHop[{kBroker, from}];
        last = std::max(last, m_now + delay(kLongestHop));
        m_queue.push({last, m_sequence++, kBroker, from, m_panels[from].epoch, message});
    }

    // The broker keeps a retained message and sends it to everyone connected, live.
    void fromBroker(size_t from, const Message &message)
    {
        if (message.retained)
            m_retained[message.topic] = message.payload;
        Message live = message;
        live.retained = false;
        for (size_t i = 0; i < m_panels.size(); ++i) {
            if (m_panels[i].connected)
                send(i, from, live);
        }
    }

    void send(size_t to, size_t from, const Message &message)
    {
        Millis &last = m_lastHop[{to, kBroker}];
        last = std::max(last, m_now + delay(kLongestHop));
        m_queue.push({last, m_sequence++, to, from, m_panels[to].epoch, message});
    }

    void deliver()
    {
        while (!m_queue.empty() && m_queue.top().at <= m_now) {
            const Delivery d = m_queue.top();
            m_queue.pop();
            if (d.panel == kBroker) {
                // Lost with the connection that sent it, or with the broker.
                if (m_brokerUp && m_panels[d.from].connected && m_panels[d.from].epoch == d.epoch) {
                    if (d.message.topic == Topic::Availability && d.message.payload == "online")
                        m_online = {d.from, d.epoch};
                    fromBroker(d.from, d.message);
                }
                continue;
            }
            Panel &panel = m_panels[d.panel];
            if (!panel.connected || panel.epoch != d.epoch)
                continue;
            if (panel.frozenUntil >= 0) {
                panel.backlog.push_back(d);
                continue;
            }
            take(d.panel, d);
        }
    }

    // A panel takes a message: the id's rule, or a command it acts on while it holds the id.
    void take(size_t i, const Delivery &d)
    {
        Panel &panel = m_panels[i];
        if (d.message.command) {
            if (panel.claim.holds()) {
                if (d.frozen)
                    m_broken = QStringLiteral("panel %1 acted on command %2, which came while it "
                                              "was stopped")
                                   .arg(i)
                                   .arg(d.message.command);
                say(QStringLiteral("panel %1 acts on command %2").arg(i).arg(d.message.command));
            }
            return;
        }
        act(i, panel.claim.received(m_now, d.message.topic, d.message.payload, d.message.retained));
    }

    // A panel stopped for a while runs again: it notices the gap in its own clocks first, then
    // takes what came meanwhile.
    void wakeIfDue(size_t i)
    {
        Panel &panel = m_panels[i];
        if (panel.frozenUntil < 0 || m_now < panel.frozenUntil)
            return;
        panel.frozenUntil = -1;
        trouble(QStringLiteral("panel %1 runs again").arg(i));
        if (!panel.connected)
            return;
        act(i, panel.claim.resumed(m_now));
        std::vector<Delivery> backlog = std::exchange(panel.backlog, {});
        for (Delivery &d : backlog) {
            d.frozen = true;
            if (panel.connected && panel.epoch == d.epoch)
                take(i, d);
        }
    }

    void act(size_t i, const IdClaim::Actions &actions)
    {
        Panel &panel = m_panels[i];
        const std::string &mine = panel.claim.token();
        for (const IdClaim::Action &action : actions) {
            switch (action.kind) {
            case IdClaim::Action::PublishCheck:
                publish(i, {Topic::Check, mine, false});
                break;
            case IdClaim::Action::PublishOwner:
                publish(i, {Topic::Owner, mine, true});
                break;
            case IdClaim::Action::PublishOnline:
                publish(i, {Topic::Availability, "online", true});
                break;
            case IdClaim::Action::ConnectWithWill:
            case IdClaim::Action::ConnectWithoutWill: {
                const bool will = action.kind == IdClaim::Action::ConnectWithWill;
                say(QStringLiteral("panel %1 connects again %2 the will")
                        .arg(i)
                        .arg(will ? "with" : "without"));
                drop(i, false);
                panel.withWill = will;
                panel.connectAt = m_now + (will ? delay(200) : 1000);
                return; // what else it asked for was for the connection that went
            }
            case IdClaim::Action::BecomeActive:
                say(QStringLiteral("panel %1 holds the id").arg(i));
                break;
            case IdClaim::Action::Yield:
                say(QStringLiteral("panel %1 yields").arg(i));
                break;
            }
        }
    }

    QString check()
    {
        std::vector<size_t> holders;
        bool anyConnected = false;
        for (size_t i = 0; i < m_panels.size(); ++i) {
            Panel &panel = m_panels[i];
            // A stopped panel acts on nothing: it is no holder, and no one waiting for one.
            const bool running = panel.connected && panel.frozenUntil < 0;
            anyConnected = anyConnected || running;
            if (running && panel.claim.holds()) {
                holders.push_back(i);
                if (panel.heldSince < 0)
                    panel.heldSince = m_now;
            } else {
                panel.heldSince = -1;
            }
        }
        if (holders.size() >= 2) {
            for (size_t i : holders) {
                if (m_now - m_panels[i].heldSince > kSettled)
                    return QStringLiteral(
                               "panel %1 held the id for %2 ms, and another holds it too")
                        .arg(i)
                        .arg(m_now - m_panels[i].heldSince);
            }
            if (m_twoSince < 0)
                m_twoSince = m_now;
            if (m_now - m_twoSince > kLongestTwoHolders)
                return QStringLiteral("%1 holders for %2 ms")
                    .arg(holders.size())
                    .arg(m_now - m_twoSince);
        } else {
            m_twoSince = -1;
        }
        // The last panel to end cleanly leaves no "online" of its own behind it on the broker,
        // whatever it was doing as it ended (once nothing else has happened since).
        if (m_lastStopAlone >= 0 && m_now - m_lastStopAlone > 2 * kLongestHop &&
            m_retained[Topic::Availability] == "online")
            return QStringLiteral("the last panel stopped %1 ms ago, and the broker still says "
                                  "online")
                .arg(m_now - m_lastStopAlone);
        if (holders.empty() && anyConnected) {
            if (m_noneSince < 0)
                m_noneSince = m_now;
            const Millis none = m_now - std::max(m_noneSince, m_calmSince);
            if (none > kLongestNoHolder)
                return QStringLiteral("no holder for %1 ms of calm while a panel is connected")
                    .arg(none);
        } else {
            m_noneSince = -1;
        }
        return {};
    }

    std::mt19937_64 m_random;
    Millis m_now = 0;
    std::vector<Panel> m_panels;
    bool m_brokerUp = true;
    Millis m_brokerBackAt = 0;
    std::map<Topic, std::string> m_retained;
    std::priority_queue<Delivery, std::vector<Delivery>, std::greater<>> m_queue;
    std::map<std::pair<size_t, size_t>, Millis> m_lastHop;
    long m_sequence = 0;
    long m_commands = 0;
    QString m_broken;
    Millis m_twoSince = -1;
    Millis m_noneSince = -1;
    Millis m_calmSince = 0;
    Millis m_lastStopAlone = -1;                 // when the last panel running stopped cleanly
    std::pair<size_t, int> m_online{kBroker, 0}; // who said the last "online", on which connection
    QString m_story;
};

} // namespace

class TestIdClaim : public QObject {
    Q_OBJECT

private slots:
    void oneHolderOverEveryOrder_data();
    void oneHolderOverEveryOrder();
    void aDeadHoldersOwnerDoesNotDecide();
};

void TestIdClaim::oneHolderOverEveryOrder_data()
{
    QTest::addColumn<int>("panels");
    QTest::addColumn<int>("schedules");
    QTest::newRow("two panels") << 2 << 2000;
    QTest::newRow("three panels") << 3 << 1000;
}

void TestIdClaim::oneHolderOverEveryOrder()
{
    QFETCH(int, panels);
    QFETCH(int, schedules);
    // KAMBULOT_SEED repeats a run; otherwise a new base every time, printed.
    const quint64 base = qEnvironmentVariableIsSet("KAMBULOT_SEED")
                             ? qEnvironmentVariable("KAMBULOT_SEED").toULongLong()
                             : QRandomGenerator::global()->generate64();
    qInfo("KAMBULOT_SEED=%llu", static_cast<unsigned long long>(base));
    for (int i = 0; i < schedules; ++i) {
        const quint64 seed = base + quint64(i);
        Simulation simulation(seed, panels);
        const QString broken = simulation.run(10 * 60 * 1000);
        if (!broken.isEmpty()) // QVERIFY2 cuts its message short: the story goes first
            qInfo("%s", qPrintable(simulation.story().join('\n')));
        QVERIFY2(broken.isEmpty(), qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(broken)));
    }
}

void TestIdClaim::aDeadHoldersOwnerDoesNotDecide()
{
    // The broker kept "online" and the owner of a holder that died with it (a power loss): a
    // new panel takes the id once its check has gone unanswered, and not before.
    IdClaim claim("5");
    using A = IdClaim::Action;
    QCOMPARE(claim.connected(0, false), IdClaim::Actions{{A::PublishCheck}});
    QCOMPARE(claim.received(10, Topic::Availability, "online", true), IdClaim::Actions{});
    QCOMPARE(claim.received(10, Topic::Owner, "1", true), IdClaim::Actions{});
    QCOMPARE(claim.timePassed(IdClaim::kAnswerMs - 1), IdClaim::Actions{});
    QCOMPARE(claim.timePassed(IdClaim::kAnswerMs), IdClaim::Actions{{A::ConnectWithWill}});
    claim.disconnected();
    QCOMPARE(claim.connected(5000, true), IdClaim::Actions{{A::PublishCheck}});
    QCOMPARE(claim.received(5010, Topic::Owner, "1", true), IdClaim::Actions{});
    const IdClaim::Actions holds{{A::PublishOwner}, {A::PublishOnline}, {A::BecomeActive}};
    QCOMPARE(claim.timePassed(5000 + IdClaim::kAnswerMs), holds);
    QVERIFY(claim.holds());
    // Then it answers every other panel's check, live, and yields to a lower token's owner.
    QCOMPARE(claim.received(9000, Topic::Check, "7", false), IdClaim::Actions{{A::PublishOwner}});
    const IdClaim::Actions yields{{A::Yield, "2"}, {A::ConnectWithoutWill}};
    QCOMPARE(claim.received(9100, Topic::Owner, "2", true), yields);
}

QTEST_GUILESS_MAIN(TestIdClaim)
#include "tst_id_claim.moc"
