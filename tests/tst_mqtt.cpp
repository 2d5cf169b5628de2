// SPDX-License-Identifier: MIT
// The MQTT bridge end to end: the real program on the loopback plug, a mosquitto broker of the
// test's own on a free port of localhost, and a client that sees what a home-automation server
// would see.
#include "mqtt_topics.h"
#include "support/line_trace.h"
#include "support/mqtt_broker.h"
#include "support/panel_environment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>

namespace {

constexpr const char *kId = "bench1";

QString topic(const QString &path)
{
    return QStringLiteral("kambulot/%1/%2").arg(kId, path);
}

// The real program, offscreen, every port on the loopback plug; its standard error collected.
class Panel {
public:
    Panel(const QString &dir, const QStringList &arguments)
    {
        QProcessEnvironment env = panelEnvironment();
        env.insert("QT_LOGGING_RULES", "kambulot.lines.debug=true");
        env.insert("XDG_RUNTIME_DIR", dir);
        m_process.setProcessEnvironment(env);
        m_process.start(KAMBULOT_EXECUTABLE, QStringList{"-platform", "offscreen"} + arguments);
    }
    ~Panel()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString errors()
    {
        m_errors += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_errors;
    }
    bool says(const QString &line)
    {
        return QTest::qWaitFor([&] { return errors().contains(line); }, 20000);
    }
    // Ends it as SIGTERM would, and waits.
    bool end()
    {
        m_process.terminate();
        return m_process.waitForFinished(20000);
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
    void deviceBlockNamesTheAdapter();
    void commandsAndStates();
    void availabilityOnEveryExit_data();
    void availabilityOnEveryExit();
    void brokerLostAndBack_data();
    void brokerLostAndBack();
    void secretsAreRefused_data();
    void secretsAreRefused();
    void tlsVerifiesTheBroker_data();
    void tlsVerifiesTheBroker();
};

void TestMqtt::discoveryConfigs()
{
    QTemporaryDir dir;
    Broker broker(dir.path());
    BrokerClient client(broker.port());
    QVERIFY2(QTest::qWaitFor([&] { return client.connectAndListen(); }, 20000),
             qPrintable(broker.log()));
    Panel panel(dir.path(), connectedTo(broker.port()));
    QVERIFY(panel.says("connected to localhost"));

    // Once they are on the broker, a Home Assistant that starts later gets them from it:
    // retained.
    QTRY_VERIFY_WITH_TIMEOUT(client.last("homeassistant/binary_sensor/bench1_ri/config") &&
                                 client.last("homeassistant/switch/bench1_relay_c/config"),
                             20000);
    BrokerClient later(broker.port());
    QVERIFY(later.connectAndListen());
    QMap<QString, BrokerClient::Received> configs;
    QTRY_COMPARE_WITH_TIMEOUT((configs = later.messages(), configs.removeIf([](auto entry) {
                                  return !entry.key().startsWith("homeassistant/");
                              }),
                               configs.size()),
                              qsizetype(7), 20000);
    int switches = 0;
    for (auto it = configs.begin(); it != configs.end(); ++it) {
        QVERIFY2(it->retained, qPrintable(it.key()));
        QJsonParseError error{};
        const QJsonObject config = QJsonDocument::fromJson(it->payload, &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        const bool isSwitch = it.key().startsWith("homeassistant/switch/");
        switches += isSwitch;
        QVERIFY(isSwitch || it.key().startsWith("homeassistant/binary_sensor/"));
        QCOMPARE(it.key(), "homeassistant/" + it.key().section('/', 1, 1) + "/" +
                               config["unique_id"].toString() + "/config");
        for (const char *key : {"unique_id", "name", "state_topic", "payload_on", "payload_off",
                                "availability_topic", "device"})
            QVERIFY2(config.contains(key), key);
        QCOMPARE(config["availability_topic"].toString(), topic("availability"));
        QCOMPARE(config["payload_on"].toString(), QString("ON"));
        QCOMPARE(isSwitch, config.contains("command_topic"));
        const QJsonObject device = config["device"].toObject();
        for (const char *key : {"identifiers", "name", "model", "sw_version"})
            QVERIFY2(device.contains(key), key);
    }
    QCOMPARE(switches, 3);

    // Home Assistant started again: it is sent them anew.
    client.forget();
    client.publish("homeassistant/status", "online");
    QTRY_VERIFY_WITH_TIMEOUT(client.last("homeassistant/switch/bench1_relay_a/config"), 20000);
}

void TestMqtt::deviceBlockNamesTheAdapter()
{
    // On a USB adapter (the loopback plug is none), every config's device block says which.
    MqttOptions options;
    options.id = kId;
    for (const QString &adapter : {QString(), QStringLiteral("USB 0403:6001, serial A50285BI")}) {
        const QMap<QString, QByteArray> configs = MqttTopics::discovery(options, "1.0.0", adapter);
        QCOMPARE(configs.size(), qsizetype(7));
        for (const QByteArray &config : configs) {
            const QJsonObject device =
                QJsonDocument::fromJson(config).object()["device"].toObject();
            QCOMPARE(device.contains("hw_version"), !adapter.isEmpty());
            QCOMPARE(device["hw_version"].toString(), adapter);
        }
    }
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
    client.reset();
    broker.stop();
    QVERIFY(panel.says("lost the broker at localhost"));
    if (!more.isEmpty())
        QVERIFY(panel.says("no broker for 2 s: switching the relays off"));
    QVERIFY2(broker.start(), qPrintable(broker.log()));
    client.emplace(broker.port());
    QVERIFY2(QTest::qWaitFor([&] { return client->connectAndListen(); }, 20000),
             qPrintable(broker.log()));

    // It reconnects by itself and publishes its state again.
    QTRY_COMPARE_WITH_TIMEOUT(client->payload(topic("availability")), QByteArray("online"), 40000);
    QTRY_COMPARE_WITH_TIMEOUT(client->payload(topic("relay/a/state")), relayA, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(client->last("homeassistant/switch/bench1_relay_a/config"), 20000);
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

QTEST_GUILESS_MAIN(TestMqtt)
#include "tst_mqtt.moc"
