// SPDX-License-Identifier: MIT
#pragma once

#include "mqtt_options.h"
#include "panel_remote.h"

#include <QMap>
#include <QObject>
#include <QTimer>

#include <optional>

class MqttBridge;
class PanelRemote;
class QThread;
struct MosquittoLibrary;

// The MQTT bridge as the panel's thread sees it: it runs the bridge on a thread of its own and
// passes the remote hand's state there and the commands back, as queued calls. The fail-safe
// lives here, on the ticking thread, so that a network call the bridge waits in can't hold it
// up: with lostOffSeconds, the switches are unchecked once the broker has said nothing for
// that long.
class MqttDoor : public QObject {
    Q_OBJECT

public:
    // libmosquitto must be loaded (MosquittoLibrary::load()).
    MqttDoor(const MosquittoLibrary &library, PanelRemote &remote, MqttOptions options,
             const QString &version);
    ~MqttDoor() override;

    // Says goodbye on the broker and ends the bridge's thread, waiting a moment at most; done
    // before the event loop ends, and again (as a no-op) at destruction.
    void goodbye();

signals:
    // The panel holds its id on the broker (up), or has lost the broker.
    void brokerChanged(bool up);
    // The bridge can't be set up as asked (TLS above all): the program must not go on as if
    // it were on the network.
    void failed(const QString &reason);

private:
    void sendState();
    // A command from the broker; ticket: its answer is awaited (MqttBridge::commandRequested()).
    void command(int relay, bool on, quint64 ticket, qint64 expiresAt);
    void answer(quint64 ticket, const QByteArray &payload);

    PanelRemote &m_remote;
    QThread *m_thread = nullptr;
    MqttBridge *m_bridge = nullptr;   // lives on m_thread
    std::optional<PanelState> m_sent; // the state last passed to the bridge
    QMap<quint64, quint64> m_tickets; // the bridge's ticket of each command awaiting its answer
    QTimer m_lostOff;
    int m_lostOffSeconds = 0;
};
