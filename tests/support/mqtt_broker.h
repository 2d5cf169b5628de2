// SPDX-License-Identifier: MIT
#pragma once

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStringList>
#include <QTest>

#include <mosquitto.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// A free TCP port on the loopback interface, as the system hands one out.
inline int freeLoopbackPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

// A mosquitto broker of the test's own: on a free port of localhost, with a configuration in
// the test's directory, no persistence and no system service.
class Broker {
public:
    Broker(const QString &dir, const QString &extraConfig = {})
        : m_config(dir + "/mosquitto.conf"), m_extraConfig(extraConfig)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // A port found free can be taken by another connection before the broker binds it: then
        // another one is tried.
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = freeLoopbackPort();
            if (start())
                return;
        }
    }
    ~Broker() { stop(); }

    int port() const { return m_port; }
    // What the configuration says beside the listener, from the next start() on.
    void setExtraConfig(const QString &config) { m_extraConfig = config; }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    qint64 pid() const { return m_process.processId(); }
    // Starts it on its port; true once it says it runs.
    bool start()
    {
        QFile config(m_config);
        config.open(QIODevice::WriteOnly);
        // As root, mosquitto would become the mosquitto user, who can't read the test's files.
        config.write(QStringLiteral("listener %1 localhost\nallow_anonymous true\n"
                                    "persistence false\n%2%3")
                         .arg(m_port)
                         .arg(::geteuid() == 0 ? "user root\n" : "")
                         .arg(m_extraConfig)
                         .toUtf8());
        config.close();
        m_log.clear();
        m_process.start("mosquitto", {"-c", m_config});
        const bool running = QTest::qWaitFor(
            [this] {
                m_log += QString::fromLocal8Bit(m_process.readAll());
                return m_log.contains(" running") || m_process.state() == QProcess::NotRunning;
            },
            20000);
        return running && m_process.state() == QProcess::Running;
    }
    void stop()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString log()
    {
        m_log += QString::fromLocal8Bit(m_process.readAll());
        return m_log;
    }

private:
    QString m_config;
    QString m_extraConfig;
    int m_port = 0;
    QProcess m_process;
    QString m_log;
};

// A client of that broker, as a home-automation server would be: it sees every message (with
// its retained flag) and publishes. Driven from the test's own waits: pump() lets it work.
class BrokerClient {
public:
    struct Received {
        QByteArray payload;
        bool retained = false;
    };

    explicit BrokerClient(int port) : m_port(port)
    {
        mosquitto_lib_init();
        m_client = mosquitto_new(nullptr, true, this);
        mosquitto_message_callback_set(
            m_client, [](mosquitto *, void *self, const mosquitto_message *message) {
                auto *client = static_cast<BrokerClient *>(self);
                const QString topic = QString::fromUtf8(message->topic);
                const Received received{
                    QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
                    message->retain};
                client->m_last.insert(topic, received);
                ++client->m_counts[topic];
                client->m_history[topic] << received.payload;
                client->m_order << topic;
            });
    }
    ~BrokerClient() { mosquitto_destroy(m_client); }

    // Connects and subscribes to everything; false while the broker isn't there yet.
    bool connectAndListen()
    {
        return connect() && mosquitto_subscribe(m_client, nullptr, "#", 1) == MOSQ_ERR_SUCCESS;
    }
    // Connected, to send only.
    bool connect()
    {
        return mosquitto_connect(m_client, "localhost", m_port, 30) == MOSQ_ERR_SUCCESS;
    }
    void pump() { mosquitto_loop(m_client, 10, 1); }
    void publish(const QString &topic, const QByteArray &payload, bool retain = false)
    {
        mosquitto_publish(m_client, nullptr, topic.toUtf8().constData(), int(payload.size()),
                          payload.constData(), 1, retain);
        for (int i = 0; i < 5; ++i)
            pump();
    }
    // Many messages at once, as fast as the broker takes them (at most once: nothing waits for
    // an acknowledgement). From a client that only sends: one that listens would have the
    // broker wait on its own full socket.
    void flood(const QString &topic, const QList<QByteArray> &payloads)
    {
        const QByteArray name = topic.toUtf8();
        for (const QByteArray &payload : payloads)
            mosquitto_publish(m_client, nullptr, name.constData(), int(payload.size()),
                              payload.constData(), 0, false);
        while (mosquitto_want_write(m_client) &&
               mosquitto_loop_write(m_client, 1) == MOSQ_ERR_SUCCESS) {
        }
    }
    // The last message on a topic, once one has come.
    std::optional<Received> last(const QString &topic)
    {
        pump();
        const auto found = m_last.constFind(topic);
        return found == m_last.constEnd() ? std::nullopt : std::optional(*found);
    }
    QByteArray payload(const QString &topic)
    {
        const auto received = last(topic);
        return received ? received->payload : QByteArray();
    }
    QMap<QString, Received> messages()
    {
        pump();
        return m_last;
    }
    void forget()
    {
        m_order.clear();
        m_last.clear();
        m_counts.clear();
        m_history.clear();
    }
    // Every payload that came on a topic since the last forget(), in order.
    QList<QByteArray> history(const QString &topic)
    {
        pump();
        return m_history.value(topic);
    }
    // The topic of every message since the last forget(), in the order they came.
    QStringList order()
    {
        pump();
        return m_order;
    }
    // How many messages came on a topic since the last forget().
    int count(const QString &topic)
    {
        pump();
        return m_counts.value(topic);
    }
    // Waits until everything the broker had sent before now has been read: an echo of its own
    // comes after it.
    bool sync()
    {
        const QByteArray token = QByteArray::number(++m_syncs);
        publish(QStringLiteral("kambulot-test/sync"), token);
        return QTest::qWaitFor(
            [&] { return payload(QStringLiteral("kambulot-test/sync")) == token; }, 60000);
    }

private:
    mosquitto *m_client = nullptr;
    int m_port;
    QMap<QString, Received> m_last;
    QMap<QString, int> m_counts;
    QMap<QString, QList<QByteArray>> m_history;
    QStringList m_order;
    int m_syncs = 0;
};
