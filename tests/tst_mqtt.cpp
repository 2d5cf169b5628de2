// SPDX-License-Identifier: MIT
// The MQTT bridge end to end: the real program on the loopback plug, a mosquitto broker of the
// test's own on a free port of localhost, and a client that sees what a home-automation server
// would see.
#include "mqtt_topics.h"
#include "support/line_trace.h"
#include "support/mqtt_broker.h"
#include "support/panel_environment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <csignal>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char *kId = "bench1";

QString topic(const QString &path)
{
    return QStringLiteral("kambulot/%1/%2").arg(kId, path);
}

// How the program is started: as it is, as another user (nobody), or through a command that
// sets its world up first (its program and arguments follow the wrapper's).
struct PanelStart {
    bool asNobody = false;
    // The program to start, when not the one built (a copy another user can reach).
    QString program = KAMBULOT_EXECUTABLE;
    QStringList wrapper;
    QString loggingRules = "kambulot.lines.debug=true";
};

// The real program, offscreen, every port on the loopback plug; its standard error collected.
class Panel {
public:
    Panel(const QString &dir, const QStringList &arguments, const PanelStart &start = {})
    {
        QProcessEnvironment env = panelEnvironment();
        env.insert("QT_LOGGING_RULES", start.loggingRules);
        env.insert("XDG_RUNTIME_DIR", dir);
        m_process.setProcessEnvironment(env);
        if (start.asNobody) {
            m_process.setChildProcessModifier([] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(127);
            });
        }
        QStringList all = start.wrapper;
        all << start.program << "-platform"
            << "offscreen" << arguments;
        m_process.start(all.takeFirst(), all);
    }
    ~Panel()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString errors()
    {
        m_errors += QString::fromLocal8Bit(m_process.readAllStandardError());
        if (m_process.error() == QProcess::FailedToStart)
            return m_errors + "(not started: " + m_process.errorString() + ")";
        return m_errors;
    }
    // Waits for this line in what it said, from the given point of its output on.
    bool says(const QString &line, qsizetype from = 0)
    {
        return QTest::qWaitFor([&] { return errors().indexOf(line, from) >= 0; }, 20000);
    }
    // Ends it as SIGTERM would, and waits.
    bool end()
    {
        m_process.terminate();
        return m_process.waitForFinished(60000);
    }

    QProcess m_process;

private:
    QString m_errors;
};

QStringList connectedTo(int port, const QStringList &more = {})
{
    return QStringList{"--mqtt", QStringLiteral("mqtt://localhost:%1").arg(port), "--mqtt-id",
                       kId} +
           more;
}

} // namespace

class TestMqtt : public QObject {
    Q_OBJECT

private slots:
    void discoveryConfigs();
    void commandsAndStates();
    void availabilityOnEveryExit_data();
    void availabilityOnEveryExit();
    void brokerLostAndBack_data();
    void brokerLostAndBack();
    void secretsAreRefused_data();
    void secretsAreRefused();
    void tlsVerifiesTheBroker_data();
    void tlsVerifiesTheBroker();
    void unusableTrustIsNeverClearText();
    void oneIdOnePanel();
    void twoStartedTogether();
    void deadHolderLeftOnTheBroker();
    void refusingBrokerFailsSafe();
    void handshakeDroppedIsTriedAgain();
    void hungBrokerSwitchesOff();
    void slowNameServerHoldsNothingUp();
    void momentaryAndInterlockedRelays();
};

void TestMqtt::discoveryConfigs()
{
    QTemporaryDir dir;
    Broker broker(dir.path());
    BrokerClient client(broker.port());
    QVERIFY2(QTest::qWaitFor([&] { return client.connectAndListen(); }, 20000),
             qPrintable(broker.log()));
    // What an earlier version left: one retained config per entity.
    const QString oldRelayA = "homeassistant/switch/kambulot_bench1_relay_a/config";
    client.publish(oldRelayA, R"({"unique_id":"kambulot_bench1_relay_a","object_id":"x"})", true);
    Panel panel(dir.path(), connectedTo(broker.port(), {"--open"}));
    QVERIFY(panel.says("connected to localhost"));

    // The old config is handed over as Home Assistant's migration says: a note, the device
    // config, then the old topic cleared. Where there was none, nothing is written.
    const QString deviceConfig = "homeassistant/device/kambulot_bench1/config";
    QTRY_COMPARE_WITH_TIMEOUT(client.history(oldRelayA).size(), qsizetype(3), 20000);
    QCOMPARE(QJsonDocument::fromJson(client.history(oldRelayA).at(1)).object(),
             (QJsonObject{{"migrate_discovery", true}}));
    QCOMPARE(client.history(oldRelayA).at(2), QByteArray());
    QStringList order = client.order();
    order.removeIf([&](const QString &topic) { return !topic.startsWith("homeassistant/"); });
    QCOMPARE(order, (QStringList{oldRelayA, oldRelayA, deviceConfig, oldRelayA}));

    // A Home Assistant that starts later finds the device config alone, no note left behind.
    BrokerClient later(broker.port());
    QVERIFY(later.connectAndListen());
    QVERIFY(later.sync());
    QMap<QString, BrokerClient::Received> configs = later.messages();
    configs.removeIf([](auto entry) { return !entry.key().startsWith("homeassistant/"); });
    QCOMPARE(configs.keys(), QStringList{deviceConfig});
    QVERIFY(configs.first().retained);
    const QJsonObject components =
        QJsonDocument::fromJson(configs.first().payload)["components"].toObject();
    QCOMPARE(components.size(), qsizetype(11)); // 3 switches, 4 inputs, their 4 counters
    QCOMPARE(components["kambulot_bench1_relay_a"]["command_topic"].toString(),
             topic("relay/a/set"));
    QCOMPARE(components["kambulot_bench1_dsr"]["state_topic"].toString(), topic("input/dsr/state"));

    // Home Assistant started again: it is sent them anew, once for a burst of its "online".
    const QString relayA = deviceConfig;
    QVERIFY(client.sync());
    client.forget();
    // The burst reaches the panel at once, however slowly the test can send it: the panel is
    // stopped meanwhile, and the broker has taken all of it before the panel goes on.
    const pid_t panelPid = pid_t(panel.m_process.processId());
    QVERIFY(::kill(panelPid, SIGSTOP) == 0);
    for (int i = 0; i < 50; ++i)
        client.publish("homeassistant/status", "online");
    QVERIFY(client.sync());
    QVERIFY(::kill(panelPid, SIGCONT) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(client.count(relayA) >= 1, 20000);
    // The panel takes its messages in order: by the time it answers a later command, the burst
    // has been dealt with.
    client.publish(topic("relay/a/set"), "ON");
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("relay/a/state")), QByteArray("ON"), 20000);
    QVERIFY(client.sync());
    QCOMPARE(client.count(relayA), 1);
}

void TestMqtt::commandsAndStates()
{
    QTemporaryDir dir;
    Broker broker(dir.path());
    BrokerClient client(broker.port());
    QVERIFY2(QTest::qWaitFor([&] { return client.connectAndListen(); }, 20000),
             qPrintable(broker.log()));
    // A stale command, left on the broker before the panel started.
    client.publish(topic("relay/b/set"), "ON", true);
    Panel panel(dir.path(), connectedTo(broker.port(), {"--open"}));
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("availability")), QByteArray("online"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("status")), QByteArray("COM OPEN"), 20000);
    QCOMPARE(client.payload(topic("port")), QByteArray("1"));

    // Relay A follows the command at the next tick, and on the loopback plug DTR drives DSR.
    client.publish(topic("relay/a/set"), "ON");
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("relay/a/state")), QByteArray("ON"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("input/dsr/state")), QByteArray("ON"), 20000);
    QVERIFY(client.last(topic("relay/a/state"))->retained == false); // live, as it happened
    // The tick that switched A found B's switch off: the stale command was not obeyed.
    QCOMPARE(client.payload(topic("relay/b/state")), QByteArray("OFF"));
    QVERIFY(!panel.errors().contains("RTS(1, 1)"));

    client.publish(topic("relay/a/set"), "OFF");
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("relay/a/state")), QByteArray("OFF"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("input/dsr/state")), QByteArray("OFF"), 20000);

    // A retained command sent while the panel listens arrives live: still never obeyed, and
    // taken off the broker. The live ON after it is, in order.
    client.publish(topic("relay/c/set"), "ON", true);
    client.publish(topic("relay/a/set"), "ON");
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("relay/a/state")), QByteArray("ON"), 20000);
    QCOMPARE(client.payload(topic("relay/c/state")), QByteArray("OFF"));
    QVERIFY(panel.says("ignored a retained command on " + topic("relay/c/set")));
    QVERIFY(!panel.errors().contains("TXD(1, 1)"));
    BrokerClient later(broker.port());
    QVERIFY(later.connectAndListen());
    QVERIFY(later.sync());
    QVERIFY2(!later.last(topic("relay/c/set")), later.payload(topic("relay/c/set")).constData());

    // A clean stop leaves the relays on the broker as the close sequence left them: off.
    QVERIFY(panel.end());
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("availability")), QByteArray("offline"), 20000);
    QCOMPARE(client.payload(topic("relay/a/state")), QByteArray("OFF"));
    QVERIFY(client.last(topic("relay/a/state"))->retained == false);
    QVERIFY(later.sync());
    QCOMPARE(later.payload(topic("relay/a/state")), QByteArray("OFF"));
}

void TestMqtt::availabilityOnEveryExit_data()
{
    QTest::addColumn<bool>("killed");
    QTest::newRow("SIGTERM: the panel says offline") << false;
    QTest::newRow("kill -9: the broker's last will") << true;
}

void TestMqtt::availabilityOnEveryExit()
{
    QFETCH(bool, killed);
    QTemporaryDir dir;
    Broker broker(dir.path());
    BrokerClient client(broker.port());
    QVERIFY2(QTest::qWaitFor([&] { return client.connectAndListen(); }, 20000),
             qPrintable(broker.log()));
    Panel panel(dir.path(), connectedTo(broker.port(), {"--open"}));
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("status")), QByteArray("COM OPEN"), 20000);

    if (killed) {
        ::kill(pid_t(panel.m_process.processId()), SIGKILL);
        QVERIFY(panel.m_process.waitForFinished(20000));
    } else {
        QVERIFY(panel.end());
        QCOMPARE(panel.m_process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(panel.m_process.exitCode(), 0);
        const QStringList trace = lineTrace(panel.errors());
        QVERIFY2(endsWithOneCloseSequence(trace, 1, "loopback"), qPrintable(trace.join('\n')));
    }
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("availability")), QByteArray("offline"), 20000);
    // Retained: whoever looks later sees the panel gone.
    BrokerClient later(broker.port());
    QVERIFY(later.connectAndListen());
    QTRY_COMPARE_WITH_TIMEOUT(later.payload(topic("availability")), QByteArray("offline"), 20000);
}

void TestMqtt::brokerLostAndBack_data()
{
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<QByteArray>("relayA"); // once the broker is back
    QTest::newRow("the panel stays in charge") << QStringList{} << QByteArray("ON");
    QTest::newRow("--mqtt-lost-off 2") << QStringList{"--mqtt-lost-off", "2"} << QByteArray("OFF");
}

void TestMqtt::brokerLostAndBack()
{
    QFETCH(QStringList, more);
    QFETCH(QByteArray, relayA);
    QTemporaryDir dir;
    Broker broker(dir.path());
    std::optional<BrokerClient> client(std::in_place, broker.port());
    QVERIFY2(QTest::qWaitFor([&] { return client->connectAndListen(); }, 20000),
             qPrintable(broker.log()));
    Panel panel(dir.path(), connectedTo(broker.port(), QStringList{"--open"} + more));
    QTRY_COMPARE_WITH_TIMEOUT(client->payload(topic("status")), QByteArray("COM OPEN"), 20000);
    client->publish(topic("relay/a/set"), "ON");
    QTRY_COMPARE_WITH_TIMEOUT(client->payload(topic("relay/a/state")), QByteArray("ON"), 20000);

    // The broker goes away (and forgets everything: no persistence), then comes back.
    // The fail-safe may also have spoken at the start (a connect that took its time): only
    // what it says after the loss counts, or the broker could be back before it acts.
    const qsizetype lost = panel.errors().size();
    client.reset();
    broker.stop();
    QVERIFY(panel.says("lost the broker at localhost", lost));
    if (!more.isEmpty())
        QVERIFY2(panel.says("no broker for 2 s: switching the relays off", lost),
                 qPrintable(panel.errors()));
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    client.emplace(broker.port());
    QVERIFY2(QTest::qWaitFor([&] { return client->connectAndListen(); }, 20000),
             qPrintable(broker.log()));

    // It reconnects by itself and publishes its state again.
    QTRY_COMPARE_WITH_TIMEOUT(client->payload(topic("availability")), QByteArray("online"), 40000);
    QTRY_COMPARE_WITH_TIMEOUT(client->payload(topic("relay/a/state")), relayA, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(client->last("homeassistant/device/kambulot_bench1/config"), 20000);
}

void TestMqtt::secretsAreRefused_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("passwordFileMode"); // 0: no password file
    QTest::addColumn<QString>("says");

    QTest::newRow("a password in the URL")
        << "mqtt://panel:secret@localhost:1883" << 0 << "give --mqtt-password-file";
    QTest::newRow("a password file others may read")
        << "mqtt://panel@localhost:1883" << 0644 << "are too open";
    QTest::newRow("a password file its group may read")
        << "mqtt://panel@localhost:1883" << 0640 << "are too open";
}

void TestMqtt::secretsAreRefused()
{
    QFETCH(QString, url);
    QFETCH(int, passwordFileMode);
    QFETCH(QString, says);

    QTemporaryDir dir;
    QStringList arguments{"--mqtt", url};
    if (passwordFileMode) {
        const QString file = dir.filePath("password");
        QFile password(file);
        QVERIFY(password.open(QIODevice::WriteOnly));
        password.write("secret\n");
        password.close();
        QVERIFY(::chmod(QFile::encodeName(file).constData(), mode_t(passwordFileMode)) == 0);
        arguments << "--mqtt-password-file" << file;
    }
    Panel panel(dir.path(), arguments);
    QVERIFY(panel.m_process.waitForFinished(20000));
    QCOMPARE(panel.m_process.exitCode(), 2);
    QVERIFY2(panel.errors().contains(says), qPrintable(panel.errors()));
    QVERIFY(!panel.errors().contains("secret"));
}

void TestMqtt::tlsVerifiesTheBroker_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("ca");
    QTest::addColumn<QString>("says"); // how it ends

    QTest::newRow("the broker's CA and host name") << "localhost"
                                                   << "ca"
                                                   << "connected to localhost";
    QTest::newRow("another CA") << "localhost"
                                << "other-ca"
                                << "TLS";
    QTest::newRow("a name the certificate doesn't hold") << "127.0.0.1"
                                                         << "ca"
                                                         << "TLS";
}

void TestMqtt::tlsVerifiesTheBroker()
{
    QFETCH(QString, host);
    QFETCH(QString, ca);
    QFETCH(QString, says);

    // A CA and a certificate for localhost made now, and a CA that signed nothing of it.
    QTemporaryDir dir;
    QProcess openssl;
    openssl.setWorkingDirectory(dir.path());
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start("sh", {"-ec", R"(
        key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1"; }
        key ca.key; key other-ca.key; key server.key
        openssl req -x509 -new -key ca.key -out ca.pem -days 2 -subj /CN=kambulot-test-ca
        openssl req -x509 -new -key other-ca.key -out other-ca.pem -days 2 -subj /CN=other-ca
        openssl req -new -key server.key -out server.csr -subj /CN=localhost
        printf 'subjectAltName=DNS:localhost\n' >san
        openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
            -out server.pem -days 2 -extfile san 2>/dev/null
    )"});
    QVERIFY(openssl.waitForFinished(60000));
    QVERIFY2(openssl.exitCode() == 0, openssl.readAll().constData());
    Broker broker(dir.path(), QStringLiteral("cafile %1/ca.pem\ncertfile %1/server.pem\n"
                                             "keyfile %1/server.key\n")
                                  .arg(dir.path()));
    // A refusal counts only from a broker that is there.
    QVERIFY2(broker.isRunning(), qPrintable(broker.log()));

    Panel panel(dir.path(), {"--mqtt", QStringLiteral("mqtts://%1:%2").arg(host).arg(broker.port()),
                             "--mqtt-id", kId, "--mqtt-ca", dir.filePath(ca + ".pem")});
    QVERIFY2(panel.says(says), qPrintable(panel.errors()));
    if (says.startsWith("connected"))
        QVERIFY2(!panel.errors().contains("can't reach"), qPrintable(panel.errors()));
    else
        QVERIFY2(!panel.errors().contains("connected to"), qPrintable(panel.errors()));
}

void TestMqtt::unusableTrustIsNeverClearText()
{
    // A CA file the panel's user can't read: the connection must not go ahead without TLS (it
    // would send the user and password in clear to whoever listens in the broker's place).
    QTemporaryDir dir;
    const QString ca = dir.filePath("ca.pem");
    QFile file(ca);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("-----BEGIN CERTIFICATE-----\n");
    file.close();
    QTemporaryDir programs;
    PanelStart start;
    if (::geteuid() == 0) {
        // root reads anything: the panel runs as nobody, who may reach the file but not read it.
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ExeOwner | QFile::ExeOther));
        QVERIFY(QFile::setPermissions(ca, QFile::ReadOwner | QFile::WriteOwner));
        start.asNobody = true;
        // The build may be where nobody can go (root's home): a copy of the program, in a
        // folder of its own that anyone may enter. The program carries no library of the build.
        QVERIFY(programs.isValid());
        const QFile::Permissions open = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                        QFile::ReadOther | QFile::ExeOther;
        QVERIFY(QFile::setPermissions(programs.path(), open));
        start.program = programs.filePath("kambulot");
        QVERIFY(QFile::copy(KAMBULOT_EXECUTABLE, start.program));
        QVERIFY(QFile::setPermissions(start.program, open));
    } else {
        QVERIFY(QFile::setPermissions(ca, QFileDevice::Permissions()));
    }
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    QByteArray received;
    int connections = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = listener.nextPendingConnection()) {
            ++connections;
            QObject::connect(socket, &QTcpSocket::readyRead,
                             [&received, socket] { received += socket->readAll(); });
        }
    });

    const QString runtime = dir.filePath("runtime");
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    if (start.asNobody)
        QVERIFY(::chown(QFile::encodeName(runtime).constData(), 65534, 65534) == 0);
    Panel panel(runtime,
                {"--mqtt", QStringLiteral("mqtts://panel@localhost:%1").arg(listener.serverPort()),
                 "--mqtt-id", kId, "--mqtt-ca", ca},
                start);
    QVERIFY2(panel.m_process.waitForFinished(60000), qPrintable(panel.errors()));
    QCOMPARE(panel.m_process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(panel.m_process.exitCode(), 1);
    QVERIFY2(panel.errors().contains("kambulot: MQTT: --mqtt-ca " + ca +
                                     ": can't use it for TLS: Permission denied"),
             qPrintable(panel.errors()));
    QCoreApplication::processEvents();
    QCOMPARE(connections, 0);
    QVERIFY2(!received.contains("MQTT"), received.constData());
}

void TestMqtt::oneIdOnePanel()
{
    // Two panels given the same id on one broker: the first keeps it, the second says why and
    // stays silent (no flapping), and takes the id over once the first has gone.
    QTemporaryDir dir;
    Broker broker(dir.path());
    BrokerClient client(broker.port());
    QVERIFY2(QTest::qWaitFor([&] { return client.connectAndListen(); }, 20000),
             qPrintable(broker.log()));
    Panel first(dir.path(), connectedTo(broker.port(), {"--open"}));
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("status")), QByteArray("COM OPEN"), 20000);
    const QByteArray owner = client.payload(topic("owner"));
    QVERIFY(!owner.isEmpty());

    Panel second(dir.path(), connectedTo(broker.port()));
    QVERIFY2(second.says("another panel (" + owner + ") publishes as bench1"),
             qPrintable(second.errors()));
    // From here on nothing about the id changes hands: over a while, not one availability
    // message, and the owner only ever the first (it answers the second's checks, live).
    QVERIFY(client.sync());
    client.forget();
    QTest::qWait(10000);
    QVERIFY(client.sync());
    const QMap<QString, BrokerClient::Received> seen = client.messages();
    QVERIFY2(!seen.contains(topic("availability")), qPrintable(QStringList(seen.keys()).join(' ')));
    QCOMPARE(client.payload(topic("owner")), owner);
    QVERIFY2(first.errors().count("connected to localhost") == 1, qPrintable(first.errors()));
    QVERIFY2(second.errors().count("connected to localhost") <= 2, qPrintable(second.errors()));

    // A silent panel that dies says nothing either: its last will would speak for the first.
    {
        Panel third(dir.path(), connectedTo(broker.port()));
        QVERIFY2(third.says("another panel (" + owner + ") publishes as bench1"),
                 qPrintable(third.errors()));
        QVERIFY(client.sync());
        client.forget();
        const qsizetype gone = broker.log().count("bench1-");
        ::kill(pid_t(third.m_process.processId()), SIGKILL);
        QVERIFY(third.m_process.waitForFinished(60000));
        // Once the broker has seen it go, anything it sent for it is ahead of an echo.
        QVERIFY2(QTest::qWaitFor([&] { return broker.log().count("bench1-") > gone; }, 60000),
                 qPrintable(broker.log()));
        QVERIFY(client.sync());
        QCOMPARE(client.payload(topic("availability")), QByteArray());
    }

    // The first leaves: the second takes over, with a status of its own (NOT OPEN: no --open).
    QVERIFY(first.end());
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("status")), QByteArray("NOT OPEN"), 40000);
    QCOMPARE(client.payload(topic("availability")), QByteArray("online"));
    QVERIFY(client.payload(topic("owner")) != owner);
}

void TestMqtt::twoStartedTogether()
{
    // Two panels given one id, started at the same moment, again and again: exactly one holds
    // it (the other says so), and a command switches one relay, not two.
    for (int round = 0; round < 3; ++round) {
        QTemporaryDir dir;
        Broker broker(dir.path());
        BrokerClient client(broker.port());
        QVERIFY2(QTest::qWaitFor([&] { return client.connectAndListen(); }, 20000),
                 qPrintable(broker.log()));
        Panel first(dir.path(), connectedTo(broker.port(), {"--open"}));
        Panel second(dir.path(), connectedTo(broker.port(), {"--open"}));
        // Holding now: it said it holds the id, and hasn't yielded since. Two that took it
        // together settle as soon as one sees the other's owner: the other yields for good.
        const auto holding = [](Panel &panel) {
            const QString said = panel.errors();
            return said.lastIndexOf("connected to localhost") > said.lastIndexOf("another panel");
        };
        const auto yielded = [](Panel &panel) {
            const QString said = panel.errors();
            return said.lastIndexOf("another panel") > said.lastIndexOf("connected to localhost");
        };
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return (holding(first) && yielded(second)) ||
                                (holding(second) && yielded(first));
                     },
                     60000),
                 qPrintable(first.errors() + "\n----\n" + second.errors()));
        QVERIFY(client.sync());
        client.publish(topic("relay/a/set"), "ON");
        QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("relay/a/state")), QByteArray("ON"), 20000);
        QVERIFY(first.end() && second.end());
        const int switched =
            int(first.errors().contains("DTR(1, 1)")) + int(second.errors().contains("DTR(1, 1)"));
        QVERIFY2(switched == 1, qPrintable(first.errors() + "\n----\n" + second.errors()));
    }
}

void TestMqtt::deadHolderLeftOnTheBroker()
{
    // A power loss took the broker and the holder together; the broker comes back from its
    // persistence file with "online" and the dead holder's owner. A new panel asks, gets no
    // live answer, and takes the id within seconds.
    QTemporaryDir dir;
    Broker broker(dir.path(),
                  QStringLiteral("persistence true\npersistence_location %1/\n").arg(dir.path()));
    QVERIFY2(broker.isRunning(), qPrintable(broker.log()));
    {
        BrokerClient dead(broker.port());
        QVERIFY(dead.connectAndListen());
        dead.publish(topic("owner"), "0", true); // the lowest token there is
        dead.publish(topic("availability"), "online", true);
        QVERIFY(dead.sync());
    }
    broker.stop();
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    BrokerClient client(broker.port());
    QVERIFY(client.connectAndListen());
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("owner")), QByteArray("0"), 20000);

    Panel panel(dir.path(), connectedTo(broker.port(), {"--open"}));
    QVERIFY2(panel.says("connected to localhost"), qPrintable(panel.errors()));
    QVERIFY(!panel.errors().contains("another panel"));
    QTRY_VERIFY_WITH_TIMEOUT(client.payload(topic("owner")) != "0", 20000);
    client.publish(topic("relay/a/set"), "ON");
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("relay/a/state")), QByteArray("ON"), 20000);
}

void TestMqtt::refusingBrokerFailsSafe()
{
    // The broker comes back refusing this panel (not authorised): a refusal is no broker, so
    // --mqtt-lost-off switches the relays off as it would with no broker at all.
    QTemporaryDir dir;
    Broker broker(dir.path());
    BrokerClient client(broker.port());
    QVERIFY2(QTest::qWaitFor([&] { return client.connectAndListen(); }, 20000),
             qPrintable(broker.log()));
    PanelStart start;
    start.loggingRules = "kambulot.lines.debug=true;kambulot.mqtt.debug=true";
    Panel panel(dir.path(), connectedTo(broker.port(), {"--open", "--mqtt-lost-off", "3"}), start);
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("status")), QByteArray("COM OPEN"), 20000);
    client.publish(topic("relay/a/set"), "ON");
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("relay/a/state")), QByteArray("ON"), 20000);

    broker.stop();
    broker.setExtraConfig("allow_anonymous false\n");
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    QVERIFY2(panel.says("refused the connection"), qPrintable(panel.errors()));
    QVERIFY2(panel.says("no broker for 3 s: switching the relays off"), qPrintable(panel.errors()));
    QVERIFY2(
        QTest::qWaitFor([&] { return lineTrace(panel.errors()).contains("DTR(1, 0)"); }, 20000),
        qPrintable(panel.errors()));
    // Not once since the first refusal did the panel count the broker as heard.
    const QString said = panel.errors();
    const qsizetype refused = said.indexOf("refused the connection");
    QVERIFY2(!said.mid(refused).contains("heard from the broker"), qPrintable(said.mid(refused)));
}

void TestMqtt::handshakeDroppedIsTriedAgain()
{
    // A broker at its connection limit, or a network glitch, drops the connection during the
    // TLS handshake: tried again with the back-off, never the end of the program.
    QTemporaryDir dir;
    // Any CA will do: the handshake never gets as far as checking the broker against it.
    QProcess openssl;
    openssl.setWorkingDirectory(dir.path());
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt",
                              "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", "ca.key", "-out",
                              "ca.pem", "-days", "2", "-subj", "/CN=kambulot-test-ca"});
    QVERIFY(openssl.waitForFinished(60000));
    QVERIFY2(openssl.exitCode() == 0, openssl.readAll().constData());
    const QFile ca(dir.filePath("ca.pem"));
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    int connections = 0;
    QObject::connect(&listener, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = listener.nextPendingConnection()) {
            ++connections;
            socket->close();
            socket->deleteLater();
        }
    });
    Panel panel(dir.path(),
                {"--mqtt", QStringLiteral("mqtts://localhost:%1").arg(listener.serverPort()),
                 "--mqtt-id", kId, "--mqtt-ca", ca.fileName()});
    QVERIFY(panel.m_process.waitForStarted(60000));
    QVERIFY2(QTest::qWaitFor(
                 [&] { return connections >= 2 || panel.m_process.state() != QProcess::Running; },
                 60000),
             qPrintable(panel.errors()));
    QCOMPARE(panel.m_process.state(), QProcess::Running);
    QVERIFY2(panel.errors().contains("can't reach the broker"), qPrintable(panel.errors()));
}

void TestMqtt::hungBrokerSwitchesOff()
{
    // A broker that stops answering (stopped, as a hung host or a network that drops packets
    // would look): with --mqtt-lost-off 3 the relays go off within seconds, not after the
    // keep-alive's minute. While the broker answers, they stay on.
    QTemporaryDir dir;
    Broker broker(dir.path());
    BrokerClient client(broker.port());
    QVERIFY2(QTest::qWaitFor([&] { return client.connectAndListen(); }, 20000),
             qPrintable(broker.log()));
    Panel panel(dir.path(), connectedTo(broker.port(), {"--open", "--mqtt-lost-off", "3"}));
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("status")), QByteArray("COM OPEN"), 20000);
    client.publish(topic("relay/a/set"), "ON");
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("relay/a/state")), QByteArray("ON"), 20000);

    // Eight ticks with an idle, healthy broker: relay A stays on.
    const auto ticksOn = [&] { return lineTrace(panel.errors()).count("DTR(1, 1)"); };
    const qsizetype before = ticksOn();
    QVERIFY2(QTest::qWaitFor([&] { return ticksOn() >= before + 8; }, 60000),
             qPrintable(panel.errors()));
    const QStringList trace = lineTrace(panel.errors());
    QVERIFY2(!trace.mid(trace.indexOf("DTR(1, 1)")).contains("DTR(1, 0)"),
             qPrintable(panel.errors()));

    QVERIFY(::kill(pid_t(broker.pid()), SIGSTOP) == 0);
    const bool off = panel.says("no broker for 3 s: switching the relays off") &&
                     QTest::qWaitFor(
                         [&] {
                             const QStringList trace = lineTrace(panel.errors());
                             return trace.lastIndexOf("DTR(1, 0)") > trace.lastIndexOf("DTR(1, 1)");
                         },
                         30000);
    ::kill(pid_t(broker.pid()), SIGCONT);
    QVERIFY2(off, qPrintable(panel.errors()));
}

void TestMqtt::slowNameServerHoldsNothingUp()
{
    // The broker's name goes to a name server that never answers: the lookup hangs for minutes,
    // but never on the thread that ticks, and a SIGTERM ends the panel at once.
    if (::geteuid() != 0)
        QSKIP("a private resolv.conf needs root (a mount namespace of the panel's own)");
    QTemporaryDir dir;
    QUdpSocket nameServer;
    const QHostAddress address(QStringLiteral("127.53.%1.%2")
                                   .arg(QCoreApplication::applicationPid() % 250 + 1)
                                   .arg(QRandomGenerator::global()->bounded(1, 250)));
    QVERIFY2(nameServer.bind(address, 53), qPrintable(nameServer.errorString()));
    QFile resolv(dir.filePath("resolv.conf"));
    QVERIFY(resolv.open(QIODevice::WriteOnly));
    // glibc's longest wait: 30 s a try, 5 tries.
    resolv.write("nameserver " + address.toString().toLatin1() +
                 "\noptions timeout:30 attempts:5\n");
    resolv.close();

    // Containers and chroots may refuse a mount namespace even to root: tried first, so
    // that the test says so rather than fail.
    QProcess probe;
    probe.start("unshare", {"--mount", "--propagation", "private", "sh", "-c",
                            R"(mount --bind "$0" /etc/resolv.conf)", resolv.fileName()});
    if (!probe.waitForFinished(60000) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0) {
        const QString why = QString::fromLocal8Bit(probe.readAllStandardError()).trimmed();
        QSKIP(qPrintable("no private mount namespace here: " +
                         (why.isEmpty() ? probe.errorString() : why)));
    }

    PanelStart start;
    start.wrapper = {"unshare",
                     "--mount",
                     "--propagation",
                     "private",
                     "sh",
                     "-c",
                     R"(mount --bind "$0" /etc/resolv.conf && exec "$@")",
                     resolv.fileName()};
    Panel panel(dir.path(),
                {"--open", "--mqtt", "mqtt://broker.kambulot-test.invalid", "--mqtt-id", kId},
                start);
    QVERIFY2(QTest::qWaitFor([&] { return nameServer.hasPendingDatagrams(); }, 60000),
             qPrintable(panel.errors()));

    // The lookup is under way (and unanswered): the tick goes on.
    const auto ticks = [&] { return lineTrace(panel.errors()).count("DTR(1, 0)"); };
    const qsizetype asked = ticks();
    QVERIFY2(QTest::qWaitFor([&] { return ticks() >= asked + 3; }, 60000),
             qPrintable(panel.errors()));
    QVERIFY(panel.end());
    QCOMPARE(panel.m_process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(panel.m_process.exitCode(), 0);
    const QStringList trace = lineTrace(panel.errors());
    QVERIFY2(endsWithOneCloseSequence(trace, 1, "loopback"), qPrintable(trace.join('\n')));
}

void TestMqtt::momentaryAndInterlockedRelays()
{
    // The real program with --pulse a=1 and --interlock b,c: relay A, switched on over MQTT,
    // goes off again by itself; B and C are never driven on together. Discovery says A is
    // momentary.
    QTemporaryDir dir;
    Broker broker(dir.path());
    BrokerClient client(broker.port());
    QVERIFY2(QTest::qWaitFor([&] { return client.connectAndListen(); }, 20000),
             qPrintable(broker.log()));
    Panel panel(dir.path(),
                connectedTo(broker.port(), {"--open", "--pulse", "a=1", "--interlock", "b,c"}));
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("status")), QByteArray("COM OPEN"), 20000);
    const QJsonObject relayA =
        QJsonDocument::fromJson(client.payload("homeassistant/device/kambulot_bench1/config"))
            .object()["components"]
            .toObject()["kambulot_bench1_relay_a"]
            .toObject();
    QCOMPARE(relayA["name"].toString(), QString("Relay A (momentary 1 s)"));

    QVERIFY(client.sync());
    client.forget();
    client.publish(topic("relay/a/set"), "ON");
    QVERIFY2(panel.says("DTR(1, 1)"), qPrintable(panel.errors()));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const QStringList trace = lineTrace(panel.errors());
                     return trace.lastIndexOf("DTR(1, 0)") > trace.indexOf("DTR(1, 1)");
                 },
                 60000),
             qPrintable(panel.errors()));
    // On, then off again, as published: two messages since the command.
    QTRY_VERIFY_WITH_TIMEOUT(client.count(topic("relay/a/state")) >= 2 &&
                                 client.payload(topic("relay/a/state")) == "OFF",
                             20000);

    client.publish(topic("relay/b/set"), "ON");
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("relay/b/state")), QByteArray("ON"), 20000);
    client.publish(topic("relay/c/set"), "ON");
    QTRY_COMPARE_WITH_TIMEOUT(client.payload(topic("relay/c/state")), QByteArray("ON"), 20000);
    QCOMPARE(client.payload(topic("relay/b/state")), QByteArray("OFF"));
    // Line by line, as the library was asked: RTS and TXD never on together.
    bool rts = false;
    bool txd = false;
    for (const QString &call : lineTrace(panel.errors())) {
        if (call.startsWith("RTS(1, "))
            rts = call == "RTS(1, 1)";
        if (call.startsWith("TXD(1, "))
            txd = call == "TXD(1, 1)";
        QVERIFY2(!(rts && txd), qPrintable(lineTrace(panel.errors()).join('\n')));
    }
}

QTEST_GUILESS_MAIN(TestMqtt)
#include "tst_mqtt.moc"
