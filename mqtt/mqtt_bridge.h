// SPDX-License-Identifier: MIT
#pragma once

#include "event_log.h"
#include "id_claim.h"
#include "mqtt_options.h"
#include "panel_remote.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMap>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <memory>

struct MosquittoLibrary;
class QSocketNotifier;
struct mosquitto;
struct mosquitto_message;
typedef struct mqtt5__property mosquitto_property; // as <mosquitto.h> has it

// The panel's client on an MQTT broker. It lives on a thread of its own (MqttDoor starts it),
// because libmosquitto looks names up and connects synchronously: the thread that ticks must
// never wait on the network. It meets the panel by queued calls only: takeState() brings what
// the panel shows, switchRequested() carries a command back.
//
// It publishes that state, retained, under kambulot/<id>/, with Home Assistant discovery
// configs, and takes the three switches' commands. A retained command is never obeyed, however
// it arrives (MQTT 5's retain-as-published shows a live one too), and is removed from the
// broker. One panel per id, as IdClaim decides: another panel holding the id is left alone
// (this one says so and stays silent). It reconnects with a back-off from 1 s to 30 s (with
// jitter, reset only by a connection that held).
class MqttBridge : public QObject {
    Q_OBJECT

public:
    // libmosquitto must be loaded (MosquittoLibrary::load()).
    MqttBridge(const MosquittoLibrary &library, MqttOptions options, QString version);
    ~MqttBridge() override;

    // The program goes on without the bridge's thread, which is stuck in a name lookup or a
    // connect: once that returns, the thread sleeps until the process ends.
    static void abandon();

public slots:
    // Sets the client up and connects; a set-up that fails (TLS above all) emits fatal().
    void start();
    // What the panel shows now.
    void takeState(const PanelState &state);
    // One change of an input at the edge: its state and count go out at once, each change in
    // its order (where takeState() would give only the last).
    void takeInput(int input, bool active, quint64 count);
    // Says "offline" and leaves the broker, as the program ends normally; then does nothing.
    void goodbye();
    // The answer to the command that came with this ticket (commandRequested()).
    void answer(quint64 ticket, const QByteArray &payload);

signals:
    // A command for a relay. ticket: non-zero when its sender waits for an answer (answer());
    // expiresAt: when it may no longer act, on the boot clock (LineControl::bootClockMs()), or
    // negative for never.
    void commandRequested(int relay, bool on, quint64 ticket, qint64 expiresAt);
    // The broker answered something, at most about once a second.
    void heard();
    // Connected and holding the id (true), or the connection lost (false).
    void connection(bool up);
    // Why this panel stays silent on the broker (another holds its id); empty once it doesn't.
    void notice(const QString &text);
    // The client can't be set up as asked; nothing was sent.
    void fatal(const QString &reason);

private:
    // After a disconnect of the bridge's own making, the next connection comes at once (with a
    // last will, the id found free) or in a second (without one, the id given up).
    enum class Reconnect { AfterBackOff, AtOnce, InASecond };

    bool setUp(QString &failure);
    void setWill();
    void connectNow();
    void lost(const QString &reason);
    void reconnectSoon();
    void watchSocket();
    void afterLoop(int result);
    void housekeeping();
    void onConnect(int result);
    void onMessage(const mosquitto_message &message, const mosquitto_property *properties);
    // A command asked to be answered: a ticket for its answer, or 0 (none asked, or none to
    // be given on the topic asked).
    quint64 ticketFor(const QString &relay, const mosquitto_property *properties);
    void refuse(quint64 ticket, const QString &relay, const QString &why);
    // What the broker keeps where an earlier version published its configs: looked at once
    // connected, before the device config goes out.
    void lookAtOldConfigs();
    void onUnsubscribed(int mid);
    void onAcknowledged();
    void onLog(int level, const char *text);
    // Carries out what the id's rule asks, then waits for its next deadline.
    void apply(const IdClaim::Actions &actions);
    void becomeActive();
    void yield(const QString &otherToken);
    bool holds() const { return m_claim.holds(); }
    void forgetRetainedCommand(const QString &topic);
    bool publish(const QString &topic, const QByteArray &payload);
    void publishStates(bool all);
    void publishDiscovery();
    QString failureText(int result);
    void say(const QString &line, EventLog::Priority priority = EventLog::Notice);
    // Whether the process has just woken from a gap: a holder then stops acting and checks its
    // hold on the id again (what came in meanwhile is dropped, not acted on).
    void checkAwake();

    const MosquittoLibrary *m_api;
    MqttOptions m_options;
    QString m_version;
    QString m_token; // this process's, in its client id and on the owner topic
    mosquitto *m_client = nullptr;
    std::unique_ptr<QSocketNotifier> m_read;
    std::unique_ptr<QSocketNotifier> m_write;
    // Children, so that they move to the bridge's thread with it.
    QTimer m_housekeeping{this}; // keep-alive, retries of unacknowledged messages, liveness
    QTimer m_retry{this};        // the next connection attempt
    QTimer m_discovery{this};    // one discovery per burst of Home Assistant's "online"
    QTimer m_claimDue{this};     // the id's rule has something to do then
    QElapsedTimer m_connectedFor;
    QElapsedTimer m_attemptFor; // since this attempt began, until the broker accepted it
    QElapsedTimer m_lastHeard;
    QElapsedTimer m_lastHeardSaid;
    int m_backOffSeconds = 1;
    bool m_connected = false;
    bool m_started = false;
    bool m_leaving = false;
    bool m_withWill = false; // only a panel that holds its id has a last will
    Reconnect m_reconnect = Reconnect::AfterBackOff;
    bool m_probing = false;
    bool m_discoveryPending = false;
    IdClaim m_claim;
    QElapsedTimer m_clock;    // the id's rule's time
    bool m_announced = false; // connection(true) said, connection(false) not yet
    PanelState m_state;
    QMap<QString, QByteArray> m_published;
    QStringList m_libraryErrors; // libmosquitto's error lines of the current attempt
    QString m_lastSaid;
    QString m_adapter;      // in the discovery configs last sent
    bool m_looking = false; // at the old configs: the device config waits
    int m_lookMid = -1;     // the unsubscribe that ends the look
    QMap<QString, QByteArray> m_oldRetained;
    // Where each awaited answer goes: its response topic and correlation data.
    struct Reply {
        QByteArray topic;
        QByteArray correlation;
    };
    QMap<quint64, Reply> m_replies; // by ticket: the first is the oldest
    quint64 m_tickets = 0;
    quint64 m_gapsSeen = 0;
};
