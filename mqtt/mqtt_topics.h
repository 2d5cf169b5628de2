// SPDX-License-Identifier: MIT
#pragma once

#include "mqtt_options.h"
#include "panel_remote.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QStringList>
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

// Where an earlier version published one config per entity: looked at once connected.
QStringList oldConfigTopics(const MqttOptions &options);

// Home Assistant's discovery, in the order it must go out: the one device config
// (<prefix>/device/kambulot_<id>/config) with the three switches, four binary sensors and four
// counters (sensors) as its components; the adapter's identity, when known, goes into the device
// block. oldRetained: what the broker keeps on the old topics (oldConfigTopics()). An old config
// found there gets a migration note before the device config, as Home Assistant's documented
// migration asks, and every old topic that holds anything is cleared (an empty retained
// payload) after it.
QList<Publication> discovery(const MqttOptions &options, const QString &version,
                             const QString &adapter,
                             const QMap<QString, QByteArray> &oldRetained = {});

// An answer to a command that asked for one: {"ok": true, "state": "ON"} once it acted, or
// {"ok": false, "reason": "…"}.
QByteArray answer(bool acted, bool on, const QString &reason);
// Why a command's response topic is not answered on, or empty: none of this panel's own topics
// nor Home Assistant's, where a reply would stand for what the panel or Home Assistant says.
QString responseTopicProblem(const MqttOptions &options, const QString &topic);

} // namespace MqttTopics
