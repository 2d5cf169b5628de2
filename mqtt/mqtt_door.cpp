// SPDX-License-Identifier: MIT
#include "mqtt_door.h"

#include "emergency_clear.h"
#include "event_log.h"
#include "mqtt_bridge.h"
#include "mqtt_topics.h"
#include "panel_remote.h"

#include <QCoreApplication>
#include <QThread>

#include <utility>

namespace {

// How long the end of the program waits for the bridge's goodbye; a thread still in a name
// lookup or a connect after that is left behind.
constexpr unsigned long kGoodbyeMs = 3000;

// A thread left behind is kept here, never destroyed (Qt ends a program that destroys a
// running thread).
QThread *s_leftBehind = nullptr;

} // namespace

MqttDoor::MqttDoor(const MosquittoLibrary &library, PanelRemote &remote, MqttOptions options,
                   const QString &version)
    : m_remote(remote), m_lostOffSeconds(options.lostOffSeconds)
{
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("mqtt"));
    m_bridge = new MqttBridge(library, std::move(options), version);
    m_bridge->moveToThread(m_thread);
    // On the new thread, before anything else runs there.
    connect(
        m_thread, &QThread::started, m_thread, [] { EmergencyClear::giveThreadAlternateStack(); },
        Qt::DirectConnection);
    connect(m_thread, &QThread::started, m_bridge, &MqttBridge::start);
    connect(m_bridge, &MqttBridge::commandRequested, this, &MqttDoor::command);
    connect(&m_remote, &PanelRemote::answered, this,
            [this](quint64 id, bool acted, bool on, const QString &reason) {
                const auto found = m_tickets.constFind(id);
                if (found == m_tickets.constEnd())
                    return; // another door's
                const quint64 ticket = *found;
                m_tickets.erase(found);
                answer(ticket, MqttTopics::answer(acted, on, reason));
            });
    connect(m_bridge, &MqttBridge::notice, this,
            [this](const QString &text) { m_remote.setNetworkNotice(text); });
    connect(m_bridge, &MqttBridge::fatal, this, &MqttDoor::failed);
    connect(m_bridge, &MqttBridge::connection, this, &MqttDoor::brokerChanged);
    connect(m_bridge, &MqttBridge::heard, this, [this] {
        if (m_lostOffSeconds > 0)
            m_lostOff.start();
    });
    connect(&m_remote, &PanelRemote::changed, this, &MqttDoor::sendState);
    // Each edge on its own, ahead of the state that follows it.
    connect(&m_remote, &PanelRemote::inputChanged, this,
            [this](int input, bool active, quint64 count) {
                if (!m_bridge)
                    return;
                QMetaObject::invokeMethod(
                    m_bridge,
                    [bridge = m_bridge, input, active, count] {
                        bridge->takeInput(input, active, count);
                    },
                    Qt::QueuedConnection);
            });

    m_lostOff.setSingleShot(true);
    m_lostOff.setInterval(m_lostOffSeconds * 1000);
    connect(&m_lostOff, &QTimer::timeout, this, [this] {
        EventLog::say(EventLog::Warning,
                      QStringLiteral("MQTT: no broker for %1 s: switching the relays off")
                          .arg(m_lostOffSeconds));
        for (const Relay relay : {Relay::A, Relay::B, Relay::C})
            m_remote.setSwitch(relay, false, "the MQTT fail-safe");
    });
    if (m_lostOffSeconds > 0)
        m_lostOff.start();
    // Before the event loop ends, so the goodbye still gets out.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MqttDoor::goodbye);

    m_thread->start();
    sendState();
}

MqttDoor::~MqttDoor()
{
    goodbye();
}

void MqttDoor::command(int relay, bool on, quint64 ticket, qint64 expiresAt)
{
    const PanelRemote::CommandId id = ticket ? m_remote.nextCommandId() : 0;
    if (id) {
        // Answers come within a tick or a dead time: this many awaited means they stopped.
        if (m_tickets.size() >= 4096)
            m_tickets.erase(m_tickets.begin());
        m_tickets.insert(id, ticket);
    }
    const QString refusal = m_remote.command(
        Relay(relay), on ? PanelRemote::Verb::On : PanelRemote::Verb::Off, QStringLiteral("MQTT"),
        id, expiresAt >= 0 ? std::optional<qint64>(expiresAt) : std::nullopt);
    if (!refusal.isEmpty() && m_tickets.remove(id))
        answer(ticket, MqttTopics::answer(false, false, refusal));
}

void MqttDoor::answer(quint64 ticket, const QByteArray &payload)
{
    if (!m_bridge)
        return;
    QMetaObject::invokeMethod(
        m_bridge, [bridge = m_bridge, ticket, payload] { bridge->answer(ticket, payload); },
        Qt::QueuedConnection);
}

void MqttDoor::sendState()
{
    if (!m_bridge)
        return;
    // Only what changed crosses to the bridge's thread: an idle panel doesn't wake it each tick.
    PanelState state = m_remote.typedState();
    if (m_sent == state)
        return;
    m_sent = state;
    QMetaObject::invokeMethod(
        m_bridge, [bridge = m_bridge, state = std::move(state)] { bridge->takeState(state); },
        Qt::QueuedConnection);
}

void MqttDoor::goodbye()
{
    if (!m_thread)
        return;
    m_lostOff.stop();
    // The relays as the close sequence left them, ahead of the goodbye.
    sendState();
    MqttBridge *bridge = std::exchange(m_bridge, nullptr);
    QThread *thread = std::exchange(m_thread, nullptr);
    QMetaObject::invokeMethod(
        bridge,
        [bridge] {
            bridge->goodbye();
            bridge->deleteLater(); // deleted as the thread finishes
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    if (thread->wait(kGoodbyeMs)) {
        delete thread;
        return;
    }
    EventLog::say(EventLog::Warning,
                  QStringLiteral("MQTT: still waiting on the network at exit: left behind"));
    MqttBridge::abandon();
    s_leftBehind = thread;
}
