// SPDX-License-Identifier: MIT
#include "mqtt_topics.h"

#include "duration.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

constexpr const char *kRelayTopics[] = {"a", "b", "c"};
struct Input {
    const char *topic;
    const char *name;
    const char *deviceClass; // Home Assistant's, where one fits
};
// In the order of Indicator.
constexpr Input kInputs[] = {{"dsr", "DSR input", nullptr},
                             {"cts", "CTS input", nullptr},
                             {"dcd", "DCD input", nullptr},
                             {"ri", "Power supply (RI)", "power"}};

// The adapter's serial number, from its name ("USB 0403:6001, serial A50285BI, at 1-1.2").
QString serialNumberOf(const QString &adapter)
{
    const qsizetype at = adapter.indexOf(QLatin1String(", serial "));
    return at < 0 ? QString() : adapter.mid(at + 9).section(QLatin1String(", "), 0, 0);
}

} // namespace

QByteArray MqttTopics::onOff(bool on)
{
    return on ? QByteArrayLiteral("ON") : QByteArrayLiteral("OFF");
}

QString MqttTopics::inputState(const MqttOptions &options, int input)
{
    return base(options) + "/input/" + kInputs[input].topic + "/state";
}

QString MqttTopics::inputCount(const MqttOptions &options, int input)
{
    return base(options) + "/input/" + kInputs[input].topic + "/count";
}

QString MqttTopics::base(const MqttOptions &options)
{
    return QStringLiteral("kambulot/") + options.id;
}

QString MqttTopics::availability(const MqttOptions &options)
{
    return base(options) + QStringLiteral("/availability");
}

QString MqttTopics::portAvailability(const MqttOptions &options)
{
    return base(options) + QStringLiteral("/port/availability");
}

QString MqttTopics::commands(const MqttOptions &options)
{
    return base(options) + QStringLiteral("/relay/+/set");
}

QString MqttTopics::relayOfCommand(const MqttOptions &options, const QString &topic)
{
    for (const char *relay : kRelayTopics) {
        if (topic == base(options) + "/relay/" + relay + "/set")
            return QString::fromLatin1(relay);
    }
    return {};
}

QString MqttTopics::homeAssistantStatus(const MqttOptions &options)
{
    return options.discoveryPrefix + QStringLiteral("/status");
}

QMap<QString, QByteArray> MqttTopics::states(const MqttOptions &options, const PanelState &panel)
{
    const QString at = base(options);
    QStringList reason;
    for (const QString &part :
         {panel.statusReason, panel.refusal, panel.restored, panel.happened}) {
        if (!part.isEmpty())
            reason << part;
    }
    QMap<QString, QByteArray> states{
        {at + "/status", panel.status.toUtf8()},
        {at + "/status/reason", reason.join(QLatin1Char('\n')).toUtf8()},
        {at + "/port", QByteArray::number(panel.port)},
        {portAvailability(options), panel.linesReady ? "online" : "offline"},
        // Why a relay moved by itself, for whoever watches: the rules as given.
        {at + "/rules", panel.rules.toUtf8()},
    };
    for (size_t i = 0; i < std::size(kRelayTopics); ++i)
        states.insert(at + "/relay/" + kRelayTopics[i] + "/state",
                      onOff(panel.relays[i].value_or(false)));
    for (size_t i = 0; i < std::size(kInputs); ++i) {
        states.insert(inputState(options, int(i)), onOff(panel.inputLevels[i]));
        states.insert(inputCount(options, int(i)), QByteArray::number(panel.inputCounts[i]));
    }
    return states;
}

QStringList MqttTopics::oldConfigTopics(const MqttOptions &options)
{
    const QString deviceId = QStringLiteral("kambulot_") + options.id;
    QStringList topics;
    for (const char *relay : kRelayTopics)
        topics << options.discoveryPrefix + "/switch/" + deviceId + "_relay_" + relay + "/config";
    for (const Input &input : kInputs)
        topics << options.discoveryPrefix + "/binary_sensor/" + deviceId + "_" + input.topic +
                      "/config";
    return topics;
}

QList<MqttTopics::Publication> MqttTopics::discovery(const MqttOptions &options,
                                                     const QString &version, const QString &adapter,
                                                     const QMap<QString, QByteArray> &oldRetained)
{
    const QString at = base(options);
    // Namespaced, so that no other integration's device or entity can have the same ids.
    const QString deviceId = QStringLiteral("kambulot_") + options.id;
    QJsonObject device{{"identifiers", QJsonArray{deviceId}},
                       {"name", QStringLiteral("KAMBULOT ") + options.id},
                       {"manufacturer", "KAMBULOT"},
                       {"model", "RS-232 relay panel"},
                       {"sw_version", version}};
    if (!adapter.isEmpty())
        device.insert("hw_version", adapter);
    if (const QString serial = serialNumberOf(adapter); !serial.isEmpty())
        device.insert("serial_number", serial);
    // Each component's entity id is asked for by name (platform.unique_id), so that it is the
    // one this program documents, not one derived from the device and entity names.
    auto component = [&](const char *platform, const QString &uniqueId, const QString &name,
                         const QString &stateTopic) {
        return QJsonObject{{"platform", platform},
                           {"unique_id", uniqueId},
                           {"default_entity_id", QLatin1String(platform) + '.' + uniqueId},
                           {"name", name},
                           {"state_topic", stateTopic},
                           {"payload_on", "ON"},
                           {"payload_off", "OFF"}};
    };
    QJsonObject components;
    for (const char *relay : kRelayTopics) {
        const QString uniqueId = deviceId + "_relay_" + relay;
        // A momentary relay stays a switch, and says so.
        const int64_t pulse = options.pulseMs[size_t(relay[0] - 'a')];
        const QString name = QStringLiteral("Relay ") + QChar(relay[0]).toUpper() +
                             (pulse > 0 ? QStringLiteral(" (momentary %1)")
                                              .arg(QString::fromStdString(durationText(pulse)))
                                        : QString());
        QJsonObject config = component("switch", uniqueId, name, at + "/relay/" + relay + "/state");
        config.insert("command_topic", at + "/relay/" + relay + "/set");
        components.insert(uniqueId, config);
    }
    for (const Input &input : kInputs) {
        const QString uniqueId = deviceId + "_" + input.topic;
        QJsonObject config = component("binary_sensor", uniqueId, QLatin1String(input.name),
                                       at + "/input/" + input.topic + "/state");
        if (input.deviceClass)
            config.insert("device_class", QLatin1String(input.deviceClass));
        components.insert(uniqueId, config);
    }

    // Beside each input, how many times it became active: a meter's pulses, a bell's rings.
    for (int i = 0; i < int(std::size(kInputs)); ++i) {
        const QString uniqueId = deviceId + "_" + kInputs[i].topic + "_count";
        QJsonObject config{{"platform", "sensor"},
                           {"unique_id", uniqueId},
                           {"default_entity_id", QStringLiteral("sensor.") + uniqueId},
                           {"name", QLatin1String(kInputs[i].name) + QStringLiteral(" count")},
                           {"state_topic", inputCount(options, i)},
                           {"state_class", "total_increasing"}};
        components.insert(uniqueId, config);
    }

    QList<Publication> publications;
    // Home Assistant moves the entities of an old topic over to the device config that follows,
    // keeping their ids, history and settings: only where an old config is, a note first.
    const QByteArray migrate =
        QJsonDocument(QJsonObject{{"migrate_discovery", true}}).toJson(QJsonDocument::Compact);
    for (auto it = oldRetained.begin(); it != oldRetained.end(); ++it) {
        if (!it->isEmpty() && !QJsonDocument::fromJson(*it)["migrate_discovery"].toBool())
            publications.append({it.key(), migrate});
    }
    // Shared by every component: each is there only while the panel is and a port is open (an
    // input's last level means nothing without one), and everything is at least once.
    const QJsonObject config{
        {"device", device},
        {"origin", QJsonObject{{"name", "kambulot"}, {"sw_version", version}}},
        {"availability", QJsonArray{QJsonObject{{"topic", availability(options)}},
                                    QJsonObject{{"topic", portAvailability(options)}}}},
        {"availability_mode", "all"},
        {"qos", 1},
        {"components", components}};
    publications.append({options.discoveryPrefix + "/device/" + deviceId + "/config",
                         QJsonDocument(config).toJson(QJsonDocument::Compact)});
    // The documented migration's last step, once the device config is in; also a note an
    // earlier version of this program left behind for good.
    for (auto it = oldRetained.begin(); it != oldRetained.end(); ++it) {
        if (!it->isEmpty())
            publications.append({it.key(), {}});
    }
    return publications;
}

QByteArray MqttTopics::answer(bool acted, bool on, const QString &reason)
{
    const QJsonObject answer = acted ? QJsonObject{{"ok", true}, {"state", QString(onOff(on))}}
                                     : QJsonObject{{"ok", false}, {"reason", reason}};
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

QString MqttTopics::responseTopicProblem(const MqttOptions &options, const QString &topic)
{
    const auto within = [&](const QString &root) {
        return topic == root || topic.startsWith(root + QLatin1Char('/'));
    };
    if (topic.isEmpty() || topic.contains(QLatin1Char('+')) || topic.contains(QLatin1Char('#')))
        return QStringLiteral("not a topic to publish on");
    if (within(base(options)))
        return QStringLiteral("one of this panel's own topics");
    if (within(options.discoveryPrefix))
        return QStringLiteral("one of Home Assistant's topics");
    return {};
}
