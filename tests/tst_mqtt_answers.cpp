// SPDX-License-Identifier: MIT
// Commands that ask for an answer (MQTT 5's response topic and correlation data), end to end:
// kambulotd on a pty, a private broker, and mosquitto_rr as a script would use it.
#include "support/service_rig.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace {

// A request as a script sends it; its process ends with the answer (or gives up).
class Request {
public:
    Request(const ServiceRig &rig, const QString &relay, const QString &payload,
            const QStringList &more = {})
    {
        m_process.start("mosquitto_rr", QStringList{"-V",
                                                    "5",
                                                    "-p",
                                                    QString::number(rig.brokerPort),
                                                    "-t",
                                                    rig.topic("relay/" + relay + "/set"),
                                                    "-e",
                                                    "script/" + relay + "/answer",
                                                    "-m",
                                                    payload,
                                                    "-q",
                                                    "1",
                                                    "-D",
                                                    "publish",
                                                    "correlation-data",
                                                    "request-" + relay,
                                                    "-W",
                                                    "120",
                                                    "-F",
                                                    "%r|%D|%p"} +
                                            more);
    }
    // The answer as "<retained>|<correlation data>|<payload>"; empty if none came.
    QString answer()
    {
        if (!m_process.waitForFinished(180000))
            return QStringLiteral("no answer: mosquitto_rr still waits");
        return QString::fromUtf8(m_process.readAllStandardOutput()).trimmed();
    }
    bool sent() { return m_process.waitForStarted(60000); }

private:
    QProcess m_process;
};

QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

class TestMqttAnswers : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everyCommandAnsweredOnce_data();
    void everyCommandAnsweredOnce();
    void noAnswerUnlessAsked_data();
    void noAnswerUnlessAsked();
};

void TestMqttAnswers::initTestCase()
{
    if (QStandardPaths::findExecutable("mosquitto_rr").isEmpty() ||
        QStandardPaths::findExecutable("mosquitto_pub").isEmpty())
        QSKIP("needs mosquitto_rr and mosquitto_pub (Debian's mosquitto-clients)");
}

void TestMqttAnswers::everyCommandAnsweredOnce_data()
{
    // How the service is started (open or not), what is on first, the request, what overtakes
    // it, and the answer, with the request's correlation data and never retained.
    QTest::addColumn<bool>("open");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("relayAOnFirst");
    QTest::addColumn<QString>("relay");
    QTest::addColumn<QString>("payload");
    QTest::addColumn<QStringList>("more");
    QTest::addColumn<bool>("overtaken");
    QTest::addColumn<QString>("answer");
    const QStringList interlocked{"--interlock", "a,b", "--dead-time", "30s"};
    QTest::newRow("ON: acted") << true << QStringList{} << false << "a"
                               << "ON" << QStringList{} << false
                               << json({{"ok", true}, {"state", "ON"}});
    QTest::newRow("OFF: acted") << true << QStringList{} << true << "a"
                                << "OFF" << QStringList{} << false
                                << json({{"ok", true}, {"state", "OFF"}});
    QTest::newRow("refused: no port open")
        << false << QStringList{} << false << "a"
        << "ON" << QStringList{} << false
        << json({{"ok", false}, {"reason", "relay A: ON by MQTT refused: no port is open"}});
    // B waits out the dead time after A; an OFF for it comes first.
    QTest::newRow("overtaken") << true << interlocked << true << "b"
                               << "ON" << QStringList{} << true
                               << json({{"ok", false},
                                        {"reason", "relay B: ON by MQTT overtaken by a later "
                                                   "command before it could act"}});
    // B waits out the dead time after A, longer than the message may live.
    QTest::newRow("expired") << true << interlocked << true << "b"
                             << "ON" << QStringList{"-D", "publish", "message-expiry-interval", "2"}
                             << false
                             << json({{"ok", false},
                                      {"reason", "relay B: ON by MQTT expired before it could "
                                                 "act"}});
    QTest::newRow("neither ON nor OFF")
        << true << QStringList{} << false << "c"
        << "on" << QStringList{} << false
        << json({{"ok", false},
                 {"reason", "relay C: a command by MQTT refused: neither ON nor OFF"}});
}

void TestMqttAnswers::everyCommandAnsweredOnce()
{
    QFETCH(bool, open);
    QFETCH(QStringList, options);
    QFETCH(bool, relayAOnFirst);
    QFETCH(QString, relay);
    QFETCH(QString, payload);
    QFETCH(QStringList, more);
    QFETCH(bool, overtaken);
    QFETCH(QString, answer);
    ServiceRig rig;
    if (!open)
        rig.device = rig.dir.filePath("no-such-device");
    QVERIFY2(open ? rig.startOpen(options) : rig.start(options) && rig.until("status", "COM CHYBA"),
             qPrintable(rig.why()));
    if (!open)
        QVERIFY2(rig.until("availability", "online"), qPrintable(rig.why()));
    if (relayAOnFirst) {
        rig.command("a", "ON");
        QVERIFY2(rig.line("DTR", "on"), qPrintable(rig.why()));
    }
    Request request(rig, relay, payload, more);
    QVERIFY(request.sent());
    if (overtaken) {
        // Taken once A has gone off for it; then overtaken by an OFF.
        QVERIFY2(rig.line("DTR", "off"), qPrintable(rig.why()));
        rig.command(relay, "OFF");
    }
    QCOMPARE(request.answer(), "0|request-" + relay + "|" + answer);
    // Once, and never on the broker for later.
    QVERIFY(rig.client.sync());
    QCOMPARE(rig.client.count("script/" + relay + "/answer"), 1);
    BrokerClient later(rig.brokerPort);
    QVERIFY(later.connectAndListen());
    QVERIFY(later.sync());
    QVERIFY(!later.last("script/" + relay + "/answer"));
    if (QString(QTest::currentDataTag()) == "expired")
        QVERIFY2(!rig.output().contains("RTS(1, 1)"), qPrintable(rig.why()));
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

void TestMqttAnswers::noAnswerUnlessAsked_data()
{
    // A command acts; where no answer is asked for, or one on a topic that stands for what
    // the panel or Home Assistant says, none is published.
    QTest::addColumn<QStringList>("properties");
    QTest::addColumn<QString>("watched"); // where a stray answer would show
    QTest::newRow("no response topic") << QStringList{} << QString();
    QTest::newRow("the panel's own availability")
        << QStringList{"-D", "publish", "response-topic", "kambulot/rig/availability"}
        << "kambulot/rig/availability";
    QTest::newRow("Home Assistant's status")
        << QStringList{"-D", "publish", "response-topic", "homeassistant/status"}
        << "homeassistant/status";
}

void TestMqttAnswers::noAnswerUnlessAsked()
{
    QFETCH(QStringList, properties);
    QFETCH(QString, watched);
    ServiceRig rig;
    QVERIFY2(rig.startOpen({}), qPrintable(rig.why()));
    QVERIFY(rig.client.sync());
    rig.client.forget();
    QProcess send;
    send.start("mosquitto_pub", QStringList{"-V", "5", "-p", QString::number(rig.brokerPort), "-t",
                                            rig.topic("relay/a/set"), "-m", "ON", "-q", "1"} +
                                    properties);
    QVERIFY(send.waitForFinished(60000));
    QCOMPARE(send.exitCode(), 0);
    // An answer goes out before the state it brings: once the state is in, so would it be.
    QVERIFY2(rig.until("relay/a/state", "ON"), qPrintable(rig.why()));
    QVERIFY(rig.client.sync());
    for (const QString &topic : rig.client.messages().keys())
        QVERIFY2(topic.startsWith("kambulot/rig/") || topic.startsWith("kambulot-test/"),
                 qPrintable(topic));
    if (!watched.isEmpty()) {
        for (const QByteArray &payload : rig.client.history(watched))
            QVERIFY2(!payload.contains("\"ok\""), payload.constData());
        QVERIFY2(rig.output().contains("it acts, unanswered"), qPrintable(rig.why()));
    }
    QVERIFY2(rig.stop(), qPrintable(rig.why()));
}

QTEST_GUILESS_MAIN(TestMqttAnswers)
#include "tst_mqtt_answers.moc"
