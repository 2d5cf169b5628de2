// SPDX-License-Identifier: MIT
#pragma once

#include "mqtt_options.h"

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QTimer>

#include <memory>

class PanelRemote;
struct MosquittoLibrary;
class QSocketNotifier;
struct mosquitto;
struct mosquitto_message;

// The panel on an MQTT broker, on the event loop of the window (libmosquitto driven through its
// socket: no thread of its own). It publishes what the window shows, retained, under
// kambulot/<id>/, with Home Assistant discovery configs, and takes the three switches' commands:
// through the remote hand, as a person's click, never the line library. A retained command is
// never obeyed (a stale one must not switch a relay at start or after a reconnect). While the
// broker is away the switches stay as they are (the panel is in charge); it reconnects with a
// back-off from 1 s to 30 s, and with lostOffSeconds it unchecks the switches after that long
// without the broker.
class MqttBridge : public QObject {
    Q_OBJECT

public:
    // libmosquitto must be loaded (MosquittoLibrary::load()).
    MqttBridge(const MosquittoLibrary &library, PanelRemote &remote, MqttOptions options,
               QString version);
    ~MqttBridge() override;

    // Says "offline" and leaves the broker, as the program ends normally; then does nothing.
    void goodbye();

private:
    void connectNow();
    void lost(const QString &reason);
    void watchSocket();
    void afterLoop(int result);
    void onConnect(int result);
    void onMessage(const mosquitto_message &message);
    void publish(const QString &topic, const QByteArray &payload);
    void publishStates(bool all);
    void publishDiscovery();
    void say(const QString &line);

    const MosquittoLibrary *m_api;
    PanelRemote &m_remote;
    MqttOptions m_options;
    QString m_version;
    mosquitto *m_client = nullptr;
    std::unique_ptr<QSocketNotifier> m_read;
    std::unique_ptr<QSocketNotifier> m_write;
    QTimer m_misc;       // keep-alive and retries of unacknowledged messages
    QTimer m_retry;      // the next connection attempt
    QTimer m_connecting; // gives up an attempt the broker doesn't answer
    QTimer m_lostOff;    // unchecks the switches after lostOffSeconds without the broker
    int m_backOffSeconds = 1;
    bool m_connected = false;
    bool m_started = false;
    bool m_leaving = false;
    QMap<QString, QByteArray> m_published;
    QString m_lastSaid;
    QString m_adapter; // in the discovery configs last sent
};
