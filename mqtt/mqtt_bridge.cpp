// SPDX-License-Identifier: MIT
#include "mqtt_bridge.h"

#include "mosquitto_library.h"
#include "mqtt_topics.h"
#include "panel_remote.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QSocketNotifier>

#include <mosquitto.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>

namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr int kLongestBackOffSeconds = 30;
constexpr int kQos = 1;
constexpr int kConnectTimeoutSeconds = 15;

MqttBridge *bridgeOf(void *user)
{
    return static_cast<MqttBridge *>(user);
}

} // namespace

MqttBridge::MqttBridge(const MosquittoLibrary &library, PanelRemote &remote, MqttOptions options,
                       QString version)
    : m_api(&library), m_remote(remote), m_options(std::move(options)),
      m_version(std::move(version))
{
    m_client = m_api->mosquitto_new(m_options.id.toUtf8().constData(), true, this);
    const QByteArray availability = MqttTopics::availability(m_options).toUtf8();
    // Should the panel vanish without a word, the broker says so for it.
    m_api->mosquitto_will_set(m_client, availability.constData(), 7, "offline", kQos, true);
    if (!m_options.user.isEmpty() || !m_options.password.isEmpty())
        m_api->mosquitto_username_pw_set(m_client, m_options.user.toUtf8().constData(),
                                         m_options.password.toUtf8().constData());
    if (m_options.tls) {
        // The broker's certificate and its host name are verified; nothing can turn that off.
        const QByteArray caFile = QFile::encodeName(m_options.caFile);
        m_api->mosquitto_tls_set(m_client, caFile.isEmpty() ? nullptr : caFile.constData(),
                                 caFile.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr,
                                 nullptr);
        m_api->mosquitto_tls_opts_set(m_client, 1, nullptr, nullptr);
        m_api->mosquitto_tls_insecure_set(m_client, false);
    }
    m_api->mosquitto_connect_callback_set(
        m_client, [](mosquitto *, void *user, int result) { bridgeOf(user)->onConnect(result); });
    m_api->mosquitto_disconnect_callback_set(m_client, [](mosquitto *, void *user, int reason) {
        MqttBridge *bridge = bridgeOf(user);
        bridge->lost(reason == 0 ? QStringLiteral("disconnected")
                                 : QString::fromUtf8(bridge->m_api->mosquitto_strerror(reason)));
    });
    m_api->mosquitto_message_callback_set(
        m_client, [](mosquitto *, void *user, const mosquitto_message *message) {
            bridgeOf(user)->onMessage(*message);
        });

    m_misc.setInterval(kKeepAliveSeconds * 1000 / 2);
    connect(&m_misc, &QTimer::timeout, this,
            [this] { afterLoop(m_api->mosquitto_loop_misc(m_client)); });
    // A broker that takes the connection and never answers is given up like an absent one.
    m_connecting.setSingleShot(true);
    m_connecting.setInterval(kConnectTimeoutSeconds * 1000);
    connect(&m_connecting, &QTimer::timeout, this, [this] {
        m_api->mosquitto_disconnect(m_client);
        lost(QStringLiteral("no answer"));
    });
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MqttBridge::connectNow);
    m_lostOff.setSingleShot(true);
    m_lostOff.setInterval(m_options.lostOffSeconds * 1000);
    connect(&m_lostOff, &QTimer::timeout, this, [this] {
        say(QStringLiteral("no broker for %1 s: switching the relays off")
                .arg(m_options.lostOffSeconds));
        for (const Relay relay : {Relay::A, Relay::B, Relay::C})
            m_remote.setSwitch(relay, false);
    });
    connect(&m_remote, &PanelRemote::changed, this, [this] { publishStates(false); });
    // Before the event loop ends, so the goodbye still gets out.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MqttBridge::goodbye);

    if (m_options.lostOffSeconds > 0)
        m_lostOff.start();
    connectNow();
}

MqttBridge::~MqttBridge()
{
    goodbye();
    m_read.reset();
    m_write.reset();
    m_api->mosquitto_destroy(m_client);
}

void MqttBridge::connectNow()
{
    if (m_leaving)
        return;
    const int result =
        m_started ? m_api->mosquitto_reconnect_async(m_client)
                  : m_api->mosquitto_connect_async(m_client, m_options.host.toUtf8().constData(),
                                                   m_options.port, kKeepAliveSeconds);
    m_started = true;
    if (result != MOSQ_ERR_SUCCESS) {
        lost(QString::fromUtf8(m_api->mosquitto_strerror(result)));
        return;
    }
    watchSocket();
    m_misc.start();
    m_connecting.start();
}

void MqttBridge::watchSocket()
{
    const int socket = m_api->mosquitto_socket(m_client);
    if (socket < 0) {
        m_read.reset();
        m_write.reset();
        return;
    }
    if (!m_read || m_read->socket() != socket) {
        m_read = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Read);
        connect(m_read.get(), &QSocketNotifier::activated, this,
                [this] { afterLoop(m_api->mosquitto_loop_read(m_client, 1)); });
        m_write = std::make_unique<QSocketNotifier>(socket, QSocketNotifier::Write);
        // While a TLS handshake is under way only the read side moves it on (libmosquitto's own
        // loop does the same when the socket turns writable); otherwise it reads nothing.
        connect(m_write.get(), &QSocketNotifier::activated, this, [this] {
            const int read = m_api->mosquitto_loop_read(m_client, 1);
            afterLoop(read == MOSQ_ERR_SUCCESS ? m_api->mosquitto_loop_write(m_client, 1) : read);
        });
    }
    m_write->setEnabled(m_api->mosquitto_want_write(m_client));
}

void MqttBridge::afterLoop(int result)
{
    if (result != MOSQ_ERR_SUCCESS) {
        lost(QString::fromUtf8(m_api->mosquitto_strerror(result)));
        return;
    }
    if (!m_connected && !m_retry.isActive()) {
        // A connection refused during a TLS handshake leaves libmosquitto trying the handshake
        // again on a dead socket: it is seen here, by the hang-up.
        const int socket = m_api->mosquitto_socket(m_client);
        pollfd state{socket, 0, 0};
        if (socket >= 0 && ::poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLERR))) {
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
            m_api->mosquitto_disconnect(m_client);
            lost(QString::fromLocal8Bit(std::strerror(error ? error : ECONNRESET)));
            return;
        }
    }
    if (!m_retry.isActive())
        watchSocket();
}

void MqttBridge::lost(const QString &reason)
{
    // The socket is gone or about to be: stop watching it before the event loop looks again.
    m_read.reset();
    m_write.reset();
    m_connecting.stop();
    const bool wasConnected = m_connected;
    m_connected = false;
    if (m_leaving || m_retry.isActive())
        return;
    m_misc.stop();
    say(QStringLiteral("%1 the broker at %2:%3 (%4); trying again in %5 s")
            .arg(wasConnected ? "lost" : "can't reach")
            .arg(m_options.host)
            .arg(m_options.port)
            .arg(reason)
            .arg(m_backOffSeconds));
    if (m_options.lostOffSeconds > 0 && wasConnected)
        m_lostOff.start();
    m_retry.start(m_backOffSeconds * 1000);
    m_backOffSeconds = qMin(m_backOffSeconds * 2, kLongestBackOffSeconds);
}

void MqttBridge::onConnect(int result)
{
    if (result != 0) {
        say(QStringLiteral("the broker at %1:%2 refused the connection (%3)")
                .arg(m_options.host)
                .arg(m_options.port)
                .arg(QString::fromUtf8(m_api->mosquitto_connack_string(result))));
        return; // the disconnect that follows schedules the next attempt
    }
    m_connected = true;
    m_connecting.stop();
    m_backOffSeconds = 1;
    m_lostOff.stop();
    say(QStringLiteral("connected to %1:%2 as %3")
            .arg(m_options.host)
            .arg(m_options.port)
            .arg(m_options.id));
    const QByteArray commands = MqttTopics::commands(m_options).toUtf8();
    const QByteArray homeAssistant = MqttTopics::homeAssistantStatus(m_options).toUtf8();
    m_api->mosquitto_subscribe(m_client, nullptr, commands.constData(), kQos);
    m_api->mosquitto_subscribe(m_client, nullptr, homeAssistant.constData(), kQos);
    publish(MqttTopics::availability(m_options), "online");
    publishDiscovery();
    publishStates(true);
}

void MqttBridge::onMessage(const mosquitto_message &message)
{
    const QString topic = QString::fromUtf8(message.topic);
    const QByteArray payload(static_cast<const char *>(message.payload), message.payloadlen);
    if (topic == MqttTopics::homeAssistantStatus(m_options)) {
        if (payload == "online")
            publishDiscovery(); // Home Assistant has started again: it needs them again
        return;
    }
    const QString relay = MqttTopics::relayOfCommand(m_options, topic);
    // A retained command was left on the broker some time ago: never obeyed.
    if (relay.isEmpty() || message.retain)
        return;
    if (payload != "ON" && payload != "OFF")
        return;
    m_remote.setSwitch(*PanelRemote::relayNamed(relay), payload == "ON");
}

void MqttBridge::publish(const QString &topic, const QByteArray &payload)
{
    m_api->mosquitto_publish(m_client, nullptr, topic.toUtf8().constData(), int(payload.size()),
                             payload.constData(), kQos, true);
    if (m_write)
        m_write->setEnabled(m_api->mosquitto_want_write(m_client));
}

void MqttBridge::publishStates(bool all)
{
    if (!m_connected)
        return;
    if (all)
        m_published.clear();
    const QVariantMap panel = m_remote.state();
    // A port opened on another adapter: the device block says which.
    if (panel.value("Adapter").toString() != m_adapter)
        publishDiscovery();
    const QMap<QString, QByteArray> states = MqttTopics::states(m_options, panel);
    for (auto it = states.begin(); it != states.end(); ++it) {
        const auto published = m_published.constFind(it.key());
        if (published != m_published.constEnd() && *published == it.value())
            continue;
        publish(it.key(), it.value());
        m_published.insert(it.key(), it.value());
    }
}

void MqttBridge::publishDiscovery()
{
    m_adapter = m_remote.state().value("Adapter").toString();
    const QMap<QString, QByteArray> configs =
        MqttTopics::discovery(m_options, m_version, m_adapter);
    for (auto it = configs.begin(); it != configs.end(); ++it)
        publish(it.key(), it.value());
}

void MqttBridge::goodbye()
{
    if (m_leaving)
        return;
    m_leaving = true;
    m_retry.stop();
    m_misc.stop();
    m_lostOff.stop();
    if (!m_connected)
        return;
    // Said by the panel itself: a clean disconnect makes the broker drop the last will.
    publish(MqttTopics::availability(m_options), "offline");
    m_api->mosquitto_disconnect(m_client);
    m_read.reset();
    m_write.reset();
    // Out before the program ends, but never held up for long by a broker that doesn't read.
    const QDeadlineTimer deadline(1000);
    while (m_api->mosquitto_want_write(m_client) && !deadline.hasExpired()) {
        pollfd writable{m_api->mosquitto_socket(m_client), POLLOUT, 0};
        if (writable.fd < 0 || ::poll(&writable, 1, int(deadline.remainingTime())) <= 0)
            break;
        if (m_api->mosquitto_loop_write(m_client, 1) != MOSQ_ERR_SUCCESS)
            break;
    }
}

void MqttBridge::say(const QString &line)
{
    if (line == m_lastSaid)
        return;
    m_lastSaid = line;
    std::fprintf(stderr, "kambulot: MQTT: %s\n", qPrintable(line));
}
