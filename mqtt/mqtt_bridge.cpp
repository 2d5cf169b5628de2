// SPDX-License-Identifier: MIT
#include "mqtt_bridge.h"

#include "event_log.h"
#include "line_control.h"
#include "mosquitto_library.h"
#include "mqtt_topics.h"
#include "process_gaps.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSocketNotifier>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

Q_LOGGING_CATEGORY(lcMqtt, "kambulot.mqtt", QtInfoMsg)

namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr int kLongestBackOffSeconds = 30;
constexpr int kHeldSeconds = 60; // a connection that held this long resets the back-off
constexpr int kQos = 1;
constexpr int kConnectTimeoutSeconds = 15;

// Set once the program has gone on without this thread (it was stuck in a name lookup or a
// connect at exit): from then on it must touch nothing of the program's.
std::atomic<bool> s_abandoned = false;

MqttBridge *bridgeOf(void *user)
{
    return static_cast<MqttBridge *>(user);
}

// OpenSSL's own words for why it refused the broker's certificate. libmosquitto brought
// libssl in; it is asked, not loaded.
QString certificateVerdict(void *ssl)
{
    using VerifyResult = long (*)(const void *);
    using VerifyText = const char *(*)(long);
    static const auto calls = [] {
        std::pair<VerifyResult, VerifyText> found{nullptr, nullptr};
        void *libssl = ::dlopen("libssl.so.3", RTLD_LAZY | RTLD_NOLOAD);
        void *libcrypto = ::dlopen("libcrypto.so.3", RTLD_LAZY | RTLD_NOLOAD);
        if (libssl && libcrypto) {
            found.first = reinterpret_cast<VerifyResult>(::dlsym(libssl, "SSL_get_verify_result"));
            found.second =
                reinterpret_cast<VerifyText>(::dlsym(libcrypto, "X509_verify_cert_error_string"));
        }
        return found;
    }();
    if (!ssl || !calls.first || !calls.second)
        return {};
    const long result = calls.first(ssl);
    return result == 0 ? QString() : QString::fromUtf8(calls.second(result));
}

// The parked thread sleeps until the process ends around it.
[[noreturn]] void park()
{
    for (;;)
        ::pause();
}

} // namespace

void MqttBridge::abandon()
{
    s_abandoned = true;
}

MqttBridge::MqttBridge(const MosquittoLibrary &library, MqttOptions options, QString version)
    : m_api(&library), m_options(std::move(options)), m_version(std::move(version)),
      m_token(QString::number(QRandomGenerator::system()->generate64(), 16)),
      m_claim(m_token.toStdString())
{}

MqttBridge::~MqttBridge()
{
    goodbye();
    m_read.reset();
    m_write.reset();
    if (m_client)
        m_api->mosquitto_destroy(m_client);
}

void MqttBridge::start()
{
    QString failure;
    if (!setUp(failure)) {
        emit fatal(failure);
        return;
    }
    m_housekeeping.start();
    m_clock.start();
    connectNow();
}

bool MqttBridge::setUp(QString &failure)
{
    // Unique per process: two panels given the same id must not knock each other off.
    const QByteArray clientId = (m_options.id + '-' + m_token.left(8)).toUtf8();
    m_client = m_api->mosquitto_new(clientId.constData(), true, this);
    if (!m_client) {
        failure = QStringLiteral("libmosquitto can't make a client: %1")
                      .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // MQTT 5: only its retain-as-published shows a retained command that arrives live.
    if (const int result =
            m_api->mosquitto_int_option(m_client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        result != MOSQ_ERR_SUCCESS) {
        failure = QStringLiteral("libmosquitto can't speak MQTT 5: %1")
                      .arg(QString::fromUtf8(m_api->mosquitto_strerror(result)));
        return false;
    }
    m_api->mosquitto_connect_callback_set(
        m_client, [](mosquitto *, void *user, int result) { bridgeOf(user)->onConnect(result); });
    m_api->mosquitto_disconnect_callback_set(m_client, [](mosquitto *, void *user, int reason) {
        MqttBridge *bridge = bridgeOf(user);
        bridge->lost(reason == 0 ? QStringLiteral("disconnected") : bridge->failureText(reason));
    });
    m_api->mosquitto_message_v5_callback_set(m_client, [](mosquitto *, void *user,
                                                          const mosquitto_message *message,
                                                          const mosquitto_property *properties) {
        bridgeOf(user)->onMessage(*message, properties);
    });
    m_api->mosquitto_publish_callback_set(
        m_client, [](mosquitto *, void *user, int) { bridgeOf(user)->onAcknowledged(); });
    m_api->mosquitto_subscribe_callback_set(
        m_client,
        [](mosquitto *, void *user, int, int, const int *) { bridgeOf(user)->onAcknowledged(); });
    m_api->mosquitto_unsubscribe_callback_set(
        m_client, [](mosquitto *, void *user, int mid) { bridgeOf(user)->onUnsubscribed(mid); });
    m_api->mosquitto_log_callback_set(m_client,
                                      [](mosquitto *, void *user, int level, const char *text) {
                                          bridgeOf(user)->onLog(level, text);
                                      });

    if (!m_options.user.isEmpty() || !m_options.password.isEmpty()) {
        const int result = m_api->mosquitto_username_pw_set(
            m_client, m_options.user.toUtf8().constData(),
            m_options.password.isEmpty() ? nullptr : m_options.password.toUtf8().constData());
        // libmosquitto keeps its own copy; this one goes.
        m_options.password.fill(QChar(0));
        m_options.password.clear();
        if (result != MOSQ_ERR_SUCCESS) {
            failure = QStringLiteral("libmosquitto refused the user name and password: %1")
                          .arg(QString::fromUtf8(m_api->mosquitto_strerror(result)));
            return false;
        }
    }
    if (m_options.tls) {
        // The broker's certificate and its host name are verified; nothing can turn that off,
        // and a trust that can't be set up is an error, never a connection without TLS.
        failure = m_options.trustProblem();
        if (!failure.isEmpty())
            return false;
        const QByteArray caFile = QFile::encodeName(m_options.caFile);
        errno = 0;
        int result = m_api->mosquitto_tls_set(
            m_client, caFile.isEmpty() ? nullptr : caFile.constData(),
            caFile.isEmpty() ? MqttOptions::kSystemTrustStore : nullptr, nullptr, nullptr, nullptr);
        if (result != MOSQ_ERR_SUCCESS) {
            // libmosquitto says no more than "invalid": the file's own open says why.
            const int descriptor = ::open(caFile.constData(), O_RDONLY | O_CLOEXEC);
            const QString cause = descriptor < 0
                                      ? QString::fromLocal8Bit(std::strerror(errno))
                                      : QString::fromUtf8(m_api->mosquitto_strerror(result));
            if (descriptor >= 0)
                ::close(descriptor);
            failure = QStringLiteral("--mqtt-ca %1: can't use it for TLS: %2")
                          .arg(m_options.caFile, cause);
            return false;
        }
        result = m_api->mosquitto_tls_opts_set(m_client, 1, nullptr, nullptr);
        if (result == MOSQ_ERR_SUCCESS)
            result = m_api->mosquitto_tls_insecure_set(m_client, false);
        if (result != MOSQ_ERR_SUCCESS) {
            failure = QStringLiteral("libmosquitto refused the TLS settings: %1")
                          .arg(QString::fromUtf8(m_api->mosquitto_strerror(result)));
            return false;
        }
    }

    // Every second where a fail-safe needs a broker's silence seen within seconds; otherwise
    // often enough for a timely keep-alive, at a fifth of the wake-ups.
    m_housekeeping.setInterval(m_options.lostOffSeconds > 0 ? 1000 : 5000);
    connect(&m_housekeeping, &QTimer::timeout, this, &MqttBridge::housekeeping);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MqttBridge::connectNow);
    m_claimDue.setSingleShot(true);
    connect(&m_claimDue, &QTimer::timeout, this,
            [this] { apply(m_claim.timePassed(m_clock.elapsed())); });
    m_discovery.setSingleShot(true);
    m_discovery.setInterval(1000);
    connect(&m_discovery, &QTimer::timeout, this, &MqttBridge::publishDiscovery);
    return true;
}

void MqttBridge::setWill()
{
    const QByteArray availability = MqttTopics::availability(m_options).toUtf8();
    const int result = m_withWill ? m_api->mosquitto_will_set(m_client, availability.constData(), 7,
                                                              "offline", kQos, true)
                                  : m_api->mosquitto_will_clear(m_client);
    if (result != MOSQ_ERR_SUCCESS)
        say(QStringLiteral("libmosquitto refused the last will: %1")
                .arg(QString::fromUtf8(m_api->mosquitto_strerror(result))));
}

void MqttBridge::connectNow()
{
    if (m_leaving)
        return;
    m_libraryErrors.clear();
    m_attemptFor.start();
    // Blocking, on this thread: the lookup and then every address it gave, in turn (the
    // asynchronous connect would commit to the first one).
    const int keepAlive = m_options.lostOffSeconds > 0
                              ? qBound(5, m_options.lostOffSeconds, kKeepAliveSeconds)
                              : kKeepAliveSeconds;
    const int result = m_started
                           ? m_api->mosquitto_reconnect(m_client)
                           : m_api->mosquitto_connect(m_client, m_options.host.toUtf8().constData(),
                                                      m_options.port, keepAlive);
    m_started = true;
    if (s_abandoned)
        park();
    if (result == MOSQ_ERR_TLS &&
        !m_libraryErrors.filter(QStringLiteral("Unable to load CA")).isEmpty()) {
        // Before any byte went out: the trust itself can't be set up, and never will be.
        emit fatal(QStringLiteral("TLS can't be set up: %1").arg(failureText(result)));
        return;
    }
    // Any other TLS failure is the handshake's (a broker at its connection limit, a network
    // that dropped it): tried again with the back-off, like a refused certificate.
    if (result != MOSQ_ERR_SUCCESS) {
        lost(failureText(result));
        return;
    }
    watchSocket();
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
        lost(failureText(result));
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

void MqttBridge::checkAwake()
{
    ProcessGaps::awake(LineControl::bootClockMs());
    if (ProcessGaps::gaps() == m_gapsSeen)
        return;
    m_gapsSeen = ProcessGaps::gaps();
    if (!m_connected || !holds())
        return;
    say(QStringLiteral("not running for %1 s: checking again that this service holds %2 before "
                       "it acts; what came in meanwhile is dropped")
            .arg(ProcessGaps::lastGapMs() / 1000)
            .arg(m_options.id),
        EventLog::Warning);
    if (std::exchange(m_announced, false))
        emit connection(false);
    apply(m_claim.resumed(m_clock.elapsed()));
}

void MqttBridge::housekeeping()
{
    checkAwake();
    if (m_api->mosquitto_socket(m_client) < 0)
        return;                                      // between attempts
    afterLoop(m_api->mosquitto_loop_misc(m_client)); // the keep-alive
    if (m_retry.isActive())
        return;
    if (!m_connected) {
        // A broker that takes the connection and never answers is given up like an absent one.
        if (m_attemptFor.elapsed() >= kConnectTimeoutSeconds * 1000) {
            m_api->mosquitto_disconnect(m_client);
            lost(QStringLiteral("no answer"));
        }
        return;
    }
    if (m_options.lostOffSeconds <= 0)
        return;
    // With a fail-safe set, a broker that stops answering (stopped, or a network that drops
    // packets) must count as lost within about that time, not the keep-alive's: when nothing
    // came for a second, a question that costs nothing (unsubscribing from a topic never
    // subscribed) asks for an answer.
    if (m_lastHeard.elapsed() >= qint64(m_options.lostOffSeconds) * 1000) {
        m_api->mosquitto_disconnect(m_client);
        lost(QStringLiteral("the broker stopped answering"));
        return;
    }
    if (!m_probing && m_lastHeard.elapsed() >= 1000) {
        const QByteArray probe = (MqttTopics::base(m_options) + "/probe").toUtf8();
        m_probing =
            m_api->mosquitto_unsubscribe(m_client, nullptr, probe.constData()) == MOSQ_ERR_SUCCESS;
        if (m_write)
            m_write->setEnabled(m_api->mosquitto_want_write(m_client));
    }
}

void MqttBridge::lost(const QString &reason)
{
    // The socket is gone or about to be: stop watching it before the event loop looks again.
    m_read.reset();
    m_write.reset();
    const bool wasConnected = m_connected;
    m_connected = false;
    m_probing = false;
    m_looking = false;
    m_claim.disconnected();
    m_claimDue.stop();
    if (std::exchange(m_announced, false))
        emit connection(false);
    if (m_leaving || m_retry.isActive())
        return;
    if (m_reconnect != Reconnect::AfterBackOff) {
        m_retry.start(m_reconnect == Reconnect::AtOnce ? 0 : 1000);
        m_reconnect = Reconnect::AfterBackOff;
        return;
    }
    // Lost: the next connection checks the id again first, without a last will.
    if (m_withWill) {
        m_withWill = false;
        setWill();
    }
    // Only a connection that held resets the back-off: one knocked off at once must not make
    // the panel hammer the broker.
    if (wasConnected && m_connectedFor.elapsed() >= kHeldSeconds * 1000)
        m_backOffSeconds = 1;
    const double jitter = 0.8 + 0.4 * QRandomGenerator::global()->generateDouble();
    const int delay = int(m_backOffSeconds * 1000 * jitter);
    say(QStringLiteral("%1 the broker at %2:%3 (%4); trying again in %5 s")
            .arg(wasConnected ? "lost" : "can't reach")
            .arg(m_options.host)
            .arg(m_options.port)
            .arg(reason)
            .arg(m_backOffSeconds),
        EventLog::Warning);
    m_retry.start(delay);
    m_backOffSeconds = qMin(m_backOffSeconds * 2, kLongestBackOffSeconds);
}

void MqttBridge::onConnect(int result)
{
    if (result != 0) {
        // A refusal is no broker to rely on: the fail-safe's clock goes on running.
        say(QStringLiteral("the broker at %1:%2 refused the connection (%3)")
                .arg(m_options.host)
                .arg(m_options.port)
                .arg(QString::fromUtf8(m_api->mosquitto_reason_string(result))),
            EventLog::Warning);
        return; // the disconnect that follows schedules the next attempt
    }
    onAcknowledged();
    m_connected = true;
    m_connectedFor.start();
    // Who else holds this id: the rule hears the three topics, what the broker kept among it.
    const QByteArray availability = MqttTopics::availability(m_options).toUtf8();
    const QByteArray owner = (MqttTopics::base(m_options) + "/owner").toUtf8();
    const QByteArray check = (MqttTopics::base(m_options) + "/check").toUtf8();
    if (m_api->mosquitto_subscribe(m_client, nullptr, availability.constData(), kQos) !=
            MOSQ_ERR_SUCCESS ||
        m_api->mosquitto_subscribe(m_client, nullptr, owner.constData(), kQos) !=
            MOSQ_ERR_SUCCESS ||
        m_api->mosquitto_subscribe(m_client, nullptr, check.constData(), kQos) !=
            MOSQ_ERR_SUCCESS) {
        m_api->mosquitto_disconnect(m_client);
        return;
    }
    apply(m_claim.connected(m_clock.elapsed(), m_withWill));
}

void MqttBridge::apply(const IdClaim::Actions &actions)
{
    const QByteArray token = m_token.toUtf8();
    for (const IdClaim::Action &action : actions) {
        switch (action.kind) {
        case IdClaim::Action::PublishCheck: {
            const QByteArray check = (MqttTopics::base(m_options) + "/check").toUtf8();
            if (m_api->mosquitto_publish(m_client, nullptr, check.constData(), int(token.size()),
                                         token.constData(), kQos, false) != MOSQ_ERR_SUCCESS)
                m_api->mosquitto_disconnect(m_client);
            if (m_write)
                m_write->setEnabled(m_api->mosquitto_want_write(m_client));
            break;
        }
        case IdClaim::Action::PublishOwner:
            publish(MqttTopics::base(m_options) + "/owner", token);
            break;
        case IdClaim::Action::PublishOnline:
            publish(MqttTopics::availability(m_options), "online");
            break;
        case IdClaim::Action::ConnectWithWill:
        case IdClaim::Action::ConnectWithoutWill:
            // Only a panel that holds the id carries the last will ("offline"). A clean
            // disconnect makes the broker drop the will of the session it ends.
            m_withWill = action.kind == IdClaim::Action::ConnectWithWill;
            setWill();
            m_reconnect = m_withWill ? Reconnect::AtOnce : Reconnect::InASecond;
            m_api->mosquitto_disconnect(m_client);
            break;
        case IdClaim::Action::BecomeActive:
            becomeActive();
            break;
        case IdClaim::Action::Yield:
            yield(QString::fromStdString(action.other));
            break;
        }
    }
    const IdClaim::Millis due = m_claim.nextDue();
    if (due < 0)
        m_claimDue.stop();
    else
        m_claimDue.start(int(qMax<IdClaim::Millis>(0, due - m_clock.elapsed())));
}

void MqttBridge::becomeActive()
{
    emit notice({});
    // Retain-as-published: a retained command shows as one even when it arrives live.
    const QByteArray commands = MqttTopics::commands(m_options).toUtf8();
    const QByteArray homeAssistant = MqttTopics::homeAssistantStatus(m_options).toUtf8();
    if (m_api->mosquitto_subscribe_v5(m_client, nullptr, commands.constData(), kQos,
                                      MQTT_SUB_OPT_RETAIN_AS_PUBLISHED,
                                      nullptr) != MOSQ_ERR_SUCCESS ||
        m_api->mosquitto_subscribe(m_client, nullptr, homeAssistant.constData(), kQos) !=
            MOSQ_ERR_SUCCESS) {
        m_api->mosquitto_disconnect(m_client);
        return;
    }
    say(QStringLiteral("connected to %1:%2 as %3")
            .arg(m_options.host)
            .arg(m_options.port)
            .arg(m_options.id));
    m_announced = true;
    emit connection(true);
    lookAtOldConfigs();
    publishStates(true);
}

void MqttBridge::lookAtOldConfigs()
{
    // Subscribed at most once (QoS 0), the broker sends what it keeps there at once, ahead of
    // its answer to the unsubscribe that follows: that answer ends the look.
    m_oldRetained.clear();
    QList<QByteArray> names;
    for (const QString &topic : MqttTopics::oldConfigTopics(m_options))
        names << topic.toUtf8();
    std::vector<char *> topics;
    for (QByteArray &name : names)
        topics.push_back(name.data());
    m_looking = true;
    if (m_api->mosquitto_subscribe_multiple(m_client, nullptr, int(topics.size()), topics.data(), 0,
                                            0, nullptr) != MOSQ_ERR_SUCCESS ||
        m_api->mosquitto_unsubscribe_multiple(m_client, &m_lookMid, int(topics.size()),
                                              topics.data(), nullptr) != MOSQ_ERR_SUCCESS) {
        m_api->mosquitto_disconnect(m_client);
        return;
    }
    if (m_write)
        m_write->setEnabled(m_api->mosquitto_want_write(m_client));
}

void MqttBridge::onUnsubscribed(int mid)
{
    onAcknowledged();
    m_probing = false;
    if (m_looking && mid == m_lookMid) {
        m_looking = false;
        publishDiscovery();
    }
}

void MqttBridge::yield(const QString &otherToken)
{
    if (std::exchange(m_announced, false))
        emit connection(false);
    const QString text =
        QStringLiteral("another panel (%1) publishes as %2 on this broker: this one stays silent "
                       "while it does; give each panel its own --mqtt-id")
            .arg(otherToken, m_options.id);
    say(text, EventLog::Warning);
    emit notice(text);
}

void MqttBridge::forgetRetainedCommand(const QString &topic)
{
    // Left on the broker, it would be there for every panel that ever connects as this id.
    say(QStringLiteral("ignored a retained command on %1 and removed it from the broker: send "
                       "commands without the retain flag")
            .arg(topic),
        EventLog::Warning);
    const QByteArray name = topic.toUtf8();
    m_api->mosquitto_publish(m_client, nullptr, name.constData(), 0, nullptr, kQos, true);
    if (m_write)
        m_write->setEnabled(m_api->mosquitto_want_write(m_client));
}

void MqttBridge::onMessage(const mosquitto_message &message, const mosquitto_property *properties)
{
    checkAwake();
    onAcknowledged();
    const QString topic = QString::fromUtf8(message.topic);
    const QByteArray payload(static_cast<const char *>(message.payload), message.payloadlen);
    const QString base = MqttTopics::base(m_options);
    for (const auto &[claimTopic, name] :
         {std::pair{IdClaim::Topic::Availability, MqttTopics::availability(m_options)},
          std::pair{IdClaim::Topic::Owner, base + "/owner"},
          std::pair{IdClaim::Topic::Check, base + "/check"}}) {
        if (topic == name) {
            apply(m_claim.received(m_clock.elapsed(), claimTopic, payload.toStdString(),
                                   message.retain));
            return;
        }
    }
    if (!holds())
        return;
    if (MqttTopics::oldConfigTopics(m_options).contains(topic)) {
        if (m_looking && message.retain)
            m_oldRetained.insert(topic, payload);
        return;
    }
    if (topic == MqttTopics::homeAssistantStatus(m_options)) {
        // Home Assistant has started again and needs them again: once per burst.
        if (payload == "online" && !m_discovery.isActive())
            m_discovery.start();
        return;
    }
    const QString relay = MqttTopics::relayOfCommand(m_options, topic);
    if (relay.isEmpty() || payload.isEmpty())
        return;
    const quint64 ticket = ticketFor(relay, properties);
    // A retained command, left on the broker some time ago or sent so now: never obeyed.
    if (message.retain) {
        forgetRetainedCommand(topic);
        refuse(ticket, relay, QStringLiteral("sent with the retain flag"));
        return;
    }
    if (payload != "ON" && payload != "OFF") {
        refuse(ticket, relay, QStringLiteral("neither ON nor OFF"));
        return;
    }
    // The broker gives what is left of its expiry: from now on.
    uint32_t expirySeconds = 0;
    const bool expires =
        m_api->mosquitto_property_read_int32(properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL,
                                             &expirySeconds, false) != nullptr;
    emit commandRequested(relay.at(0).unicode() - u'a', payload == "ON", ticket,
                          expires ? LineControl::bootClockMs() + qint64(expirySeconds) * 1000
                                  : qint64(-1));
}

quint64 MqttBridge::ticketFor(const QString &relay, const mosquitto_property *properties)
{
    char *responseTopic = nullptr;
    if (!m_api->mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &responseTopic,
                                               false))
        return 0;
    Reply reply{QByteArray(responseTopic), {}};
    ::free(responseTopic);
    void *correlation = nullptr;
    uint16_t length = 0;
    if (m_api->mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &correlation,
                                              &length, false)) {
        reply.correlation = QByteArray(static_cast<const char *>(correlation), length);
        ::free(correlation);
    }
    // Never on a topic whose messages stand for what this panel or Home Assistant says: a
    // command could otherwise have "online" overwritten, or a config. Not echoed either.
    if (const QString problem =
            MqttTopics::responseTopicProblem(m_options, QString::fromUtf8(reply.topic));
        !problem.isEmpty()) {
        say(QStringLiteral("a command for relay %1 asked to be answered on %2: it acts, "
                           "unanswered")
                .arg(relay.toUpper(), problem),
            EventLog::Warning);
        return 0;
    }
    // Answers come within a tick or a dead time: this many awaited means they stopped coming.
    constexpr qsizetype kMostAwaited = 4096;
    if (m_replies.size() >= kMostAwaited)
        m_replies.erase(m_replies.begin());
    m_replies.insert(++m_tickets, reply);
    return m_tickets;
}

void MqttBridge::refuse(quint64 ticket, const QString &relay, const QString &why)
{
    answer(
        ticket,
        MqttTopics::answer(
            false, false,
            QStringLiteral("relay %1: a command by MQTT refused: %2").arg(relay.toUpper(), why)));
}

void MqttBridge::answer(quint64 ticket, const QByteArray &payload)
{
    const auto found = m_replies.constFind(ticket);
    if (found == m_replies.constEnd())
        return;
    const Reply reply = *found;
    m_replies.erase(found);
    if (!m_connected)
        return; // its sender, on the same broker, has lost it too
    mosquitto_property *properties = nullptr;
    if (!reply.correlation.isNull() &&
        m_api->mosquitto_property_add_binary(
            &properties, MQTT_PROP_CORRELATION_DATA, reply.correlation.constData(),
            uint16_t(reply.correlation.size())) != MOSQ_ERR_SUCCESS) {
        m_api->mosquitto_property_free_all(&properties);
        say(QStringLiteral("can't answer a command: libmosquitto took no correlation data"));
        return;
    }
    // Never retained: an answer is for the one who asked, now.
    const int result =
        m_api->mosquitto_publish_v5(m_client, nullptr, reply.topic.constData(), int(payload.size()),
                                    payload.constData(), kQos, false, properties);
    m_api->mosquitto_property_free_all(&properties);
    if (m_write)
        m_write->setEnabled(m_api->mosquitto_want_write(m_client));
    if (result != MOSQ_ERR_SUCCESS)
        say(QStringLiteral("can't answer a command: %1").arg(failureText(result)));
}

void MqttBridge::onAcknowledged()
{
    m_lastHeard.start();
    if (!m_lastHeardSaid.isValid() || m_lastHeardSaid.elapsed() >= 500) {
        m_lastHeardSaid.start();
        qCDebug(lcMqtt, "heard from the broker");
        emit heard();
    }
}

void MqttBridge::onLog(int level, const char *text)
{
    if (!(level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) || m_libraryErrors.size() >= 8)
        return;
    QString line = QString::fromUtf8(text);
    // Called while the TLS session still exists: the certificate's verdict is readable now.
    if (line.startsWith(QLatin1String("OpenSSL Error"))) {
        const QString verdict = certificateVerdict(m_api->mosquitto_ssl_get(m_client));
        if (!verdict.isEmpty())
            line = QStringLiteral("the broker's certificate: ") + verdict;
    }
    if (!m_libraryErrors.contains(line))
        m_libraryErrors << line;
}

bool MqttBridge::publish(const QString &topic, const QByteArray &payload)
{
    const int result =
        m_api->mosquitto_publish(m_client, nullptr, topic.toUtf8().constData(), int(payload.size()),
                                 payload.constData(), kQos, true);
    if (m_write)
        m_write->setEnabled(m_api->mosquitto_want_write(m_client));
    if (result != MOSQ_ERR_SUCCESS) {
        say(QStringLiteral("can't publish %1: %2").arg(topic, failureText(result)));
        return false;
    }
    return true;
}

void MqttBridge::takeState(const PanelState &state)
{
    m_state = state;
    publishStates(false);
}

void MqttBridge::takeInput(int input, bool active, quint64 count)
{
    if (input < 0 || input >= int(m_state.inputLevels.size()))
        return;
    m_state.inputLevels[size_t(input)] = active;
    m_state.inputCounts[size_t(input)] = count;
    if (!m_connected || !holds())
        return;
    // The count first: whoever sees the state change can read the count it goes with.
    for (const auto &[topic, payload] :
         {std::pair{MqttTopics::inputCount(m_options, input), QByteArray::number(count)},
          std::pair{MqttTopics::inputState(m_options, input), MqttTopics::onOff(active)}}) {
        if (m_published.value(topic) == payload)
            continue;
        if (publish(topic, payload))
            m_published.insert(topic, payload);
    }
}

void MqttBridge::publishStates(bool all)
{
    if (!m_connected || !holds())
        return;
    if (all)
        m_published.clear();
    // A port opened on another adapter: the device block says which.
    if (m_discoveryPending || m_state.adapter != m_adapter)
        publishDiscovery();
    const QMap<QString, QByteArray> states = MqttTopics::states(m_options, m_state);
    for (auto it = states.begin(); it != states.end(); ++it) {
        const auto published = m_published.constFind(it.key());
        if (published != m_published.constEnd() && *published == it.value())
            continue;
        // Recorded only once out: a value that failed goes again with the next state.
        if (publish(it.key(), it.value()))
            m_published.insert(it.key(), it.value());
    }
}

void MqttBridge::publishDiscovery()
{
    if (!m_connected || !holds())
        return;
    if (m_looking) {
        m_discoveryPending = true; // once the look is over
        return;
    }
    m_adapter = m_state.adapter;
    bool sent = true;
    for (const auto &[topic, payload] :
         MqttTopics::discovery(m_options, m_version, m_adapter, m_oldRetained))
        sent = publish(topic, payload) && sent;
    m_discoveryPending = !sent;
    if (sent)
        m_oldRetained.clear();
}

void MqttBridge::goodbye()
{
    if (m_leaving)
        return;
    m_leaving = true;
    m_retry.stop();
    m_housekeeping.stop();
    m_discovery.stop();
    m_claimDue.stop();
    if (!m_connected)
        return;
    // Said by the panel itself: a clean disconnect makes the broker drop the last will. A
    // silent twin says nothing: "offline" would speak for the other panel. (The relays as the
    // close sequence left them went out just before, with the program's last state.)
    if (m_claim.saysOfflineAtEnd())
        publish(MqttTopics::availability(m_options), "offline");
    m_api->mosquitto_disconnect(m_client);
    m_read.reset();
    m_write.reset();
    // Out before the program ends, but never held up for long by a broker that doesn't read.
    QElapsedTimer waited;
    waited.start();
    while (m_api->mosquitto_want_write(m_client) && waited.elapsed() < 1000) {
        pollfd writable{m_api->mosquitto_socket(m_client), POLLOUT, 0};
        if (writable.fd < 0 || ::poll(&writable, 1, int(1000 - waited.elapsed())) <= 0)
            break;
        if (m_api->mosquitto_loop_write(m_client, 1) != MOSQ_ERR_SUCCESS)
            break;
    }
}

QString MqttBridge::failureText(int result)
{
    if (result == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (result == MOSQ_ERR_EAI)
        return QStringLiteral("the host name can't be looked up");
    QString text = QString::fromUtf8(m_api->mosquitto_strerror(result));
    // libmosquitto's "A TLS error occurred." alone says nothing of the cause: its log does.
    if (result == MOSQ_ERR_TLS && !m_libraryErrors.isEmpty()) {
        const QStringList named = m_libraryErrors.filter(QStringLiteral("host name"));
        text = QStringLiteral("TLS: ") +
               (named.isEmpty() ? m_libraryErrors.join(QStringLiteral("; ")) : named.first());
    }
    return text;
}

void MqttBridge::say(const QString &line, EventLog::Priority priority)
{
    if (line == m_lastSaid)
        return;
    m_lastSaid = line;
    EventLog::say(priority, QStringLiteral("MQTT: ") + line);
}
