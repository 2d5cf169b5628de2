// SPDX-License-Identifier: MIT
#pragma once

#include "mqtt_options.h"
#include "panel_remote.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QVariantMap>

#include <utility>

// The panel's topics under kambulot/<id>/ and its Home Assistant discovery configs: what is
// published, derived from what the window shows.
namespace MqttTopics {

QString base(const MqttOptions &options);
QString availability(const MqttOptions &options);
// "online" while the relays' commands can act (a port open, its device there), else "offline":
// Home Assistant shows the relays available only while both this and availability say online.
QString portAvailability(const MqttOptions &options);
// The subscription that receives the three switches' commands.
QString commands(const MqttOptions &options);
// The relay ("a", "b" or "c") a command topic addresses; empty for any other topic.
QString relayOfCommand(const MqttOptions &options, const QString &topic);
// Where Home Assistant says it (re)started.
QString homeAssistantStatus(const MqttOptions &options);

// An input's state and count topics, by its index (DSR, CTS, DCD, RI).
QString inputState(const MqttOptions &options, int input);
QString inputCount(const MqttOptions &options, int input);
QByteArray onOff(bool on);

// Each state topic with its payload, from the remote hand's typed state: status, status reason,
// port, the relays' states (as last driven, not the switches), and the inputs' states and
// counts as published at the edge.
QMap<QString, QByteArray> states(const MqttOptions &options, const PanelState &panel);

// A topic and what is published on it, retained, in the order it must go out.
using Publication = std::pair<QString, QByteArray>;

// Home Assistant's discovery, in the order it must go out: first a migration note on each topic
// where an earlier version published one config per entity, then the one device config
// (<prefix>/device/kambulot_<id>/config) with the three switches, four binary sensors and four
// counters (sensors) as its components. The adapter's identity, when known, goes into the device
// block.
QList<Publication> discovery(const MqttOptions &options, const QString &version,
                             const QString &adapter);

} // namespace MqttTopics
