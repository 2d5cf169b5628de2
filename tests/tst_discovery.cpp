// SPDX-License-Identifier: MIT
// Home Assistant's discovery as today's Home Assistant reads it: every key of every published
// config checked against the keys its MQTT documentation lists, per platform.
#include "mqtt_topics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QTest>

namespace {

using Keys = QSet<QString>;

// From Home Assistant's MQTT documentation (the MQTT switch, binary sensor and sensor pages, and
// the discovery section of the MQTT integration's page): the keys each platform takes, as they
// stand since Home Assistant 2025.10. Device-based discovery (a device config with its
// "components", each naming its "platform") is there since 2024.11; "default_entity_id"
// (platform.object_id) since 2025.10, when "object_id" was deprecated; 2026.4 ignores
// "object_id".
const Keys kCommon{"availability",
                   "availability_mode",
                   "availability_template",
                   "availability_topic",
                   "default_entity_id",
                   "device",
                   "enabled_by_default",
                   "encoding",
                   "entity_category",
                   "entity_picture",
                   "icon",
                   "json_attributes_template",
                   "json_attributes_topic",
                   "name",
                   "payload_available",
                   "payload_not_available",
                   "platform",
                   "qos",
                   "unique_id",
                   "value_template"};
const Keys kSwitch =
    kCommon + Keys{"command_template", "command_topic", "device_class", "optimistic",
                   "payload_off",      "payload_on",    "retain",       "state_off",
                   "state_on",         "state_topic"};
const Keys kBinarySensor =
    kCommon + Keys{"device_class", "expire_after", "force_update", "off_delay",
                   "payload_off",  "payload_on",   "state_topic"};
const Keys kSensor = kCommon + Keys{"device_class",
                                    "expire_after",
                                    "force_update",
                                    "last_reset_value_template",
                                    "options",
                                    "state_class",
                                    "state_topic",
                                    "suggested_display_precision",
                                    "unit_of_measurement"};
// Required of a component in a device config: its platform and unique id, and what the
// platform itself requires.
const Keys kSwitchRequired{"platform", "unique_id", "command_topic"};
const Keys kBinarySensorRequired{"platform", "unique_id", "state_topic"};
const Keys kSensorRequired{"platform", "unique_id", "state_topic"};
// Each platform published: the keys it takes, and those it needs.
const QMap<QString, std::pair<Keys, Keys>> kPlatforms{
    {"switch", {kSwitch, kSwitchRequired}},
    {"binary_sensor", {kBinarySensor, kBinarySensorRequired}},
    {"sensor", {kSensor, kSensorRequired}}};
// Deprecated or removed: never published.
const Keys kRemoved{"object_id"};
// The root of a device config, and its device and origin blocks.
const Keys kRoot{"device",
                 "origin",
                 "components",
                 "availability",
                 "availability_mode",
                 "availability_topic",
                 "payload_available",
                 "payload_not_available",
                 "qos",
                 "state_topic",
                 "command_topic",
                 "encoding"};
const Keys kDevice{"configuration_url", "connections",    "hw_version", "identifiers",
                   "manufacturer",      "model",          "model_id",   "name",
                   "serial_number",     "suggested_area", "sw_version", "via_device"};
const Keys kOrigin{"name", "sw_version", "support_url"};

Keys keysOf(const QJsonObject &object)
{
    const QStringList keys = object.keys();
    return Keys(keys.begin(), keys.end());
}

QString listed(const Keys &keys)
{
    QStringList sorted(keys.begin(), keys.end());
    sorted.sort();
    return sorted.join(", ");
}

MqttOptions options(const QString &id)
{
    MqttOptions options;
    options.id = id;
    options.pulseMs = {1000, 0, 0};
    return options;
}

} // namespace

class TestDiscovery : public QObject {
    Q_OBJECT

private slots:
    void everyKeyIsDocumented_data();
    void everyKeyIsDocumented();
    void migrationGoesFirst();
    void deviceBlockNamesTheAdapter_data();
    void deviceBlockNamesTheAdapter();
};

void TestDiscovery::everyKeyIsDocumented_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("bench1") << "bench1"
                            << "homeassistant";
    QTest::newRow("another prefix") << "cupboard_2"
                                    << "ha-test";
}

void TestDiscovery::everyKeyIsDocumented()
{
    QFETCH(QString, id);
    QFETCH(QString, prefix);
    MqttOptions given = options(id);
    given.discoveryPrefix = prefix;
    const QList<MqttTopics::Publication> published =
        MqttTopics::discovery(given, "1.0.0", "USB 0403:6001, serial A50285BI, at 1-1.2");
    const QString deviceTopic = prefix + "/device/kambulot_" + id + "/config";
    QCOMPARE(published.last().first, deviceTopic);

    QJsonParseError error{};
    const QJsonObject config = QJsonDocument::fromJson(published.last().second, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY2(kRoot.contains(keysOf(config)), qPrintable(listed(keysOf(config) - kRoot)));
    QVERIFY2(kDevice.contains(keysOf(config["device"].toObject())),
             qPrintable(listed(keysOf(config["device"].toObject()) - kDevice)));
    QCOMPARE(config["device"]["identifiers"].toArray(), QJsonArray{"kambulot_" + id});
    QVERIFY2(kOrigin.contains(keysOf(config["origin"].toObject())),
             qPrintable(listed(keysOf(config["origin"].toObject()) - kOrigin)));
    QCOMPARE(config["origin"]["name"].toString(), QString("kambulot"));

    const QJsonObject components = config["components"].toObject();
    QStringList ids;
    for (auto it = components.begin(); it != components.end(); ++it) {
        const QJsonObject component = it->toObject();
        const QString platform = component["platform"].toString();
        QVERIFY2(kPlatforms.contains(platform), qPrintable(platform));
        const Keys keys = keysOf(component);
        const auto &[documented, required] = *kPlatforms.find(platform);
        QVERIFY2(documented.contains(keys),
                 qPrintable(it.key() + ": not documented: " + listed(keys - documented)));
        QVERIFY2(!keys.intersects(kRemoved),
                 qPrintable(it.key() + ": removed: " + listed(keys & kRemoved)));
        QVERIFY2(keys.contains(required),
                 qPrintable(it.key() + ": missing: " + listed(required - keys)));
        // The entity id a user sees, in the right domain; the component's key is its id.
        QCOMPARE(component["unique_id"].toString(), it.key());
        QCOMPARE(component["default_entity_id"].toString(), platform + "." + it.key());
        ids << component["default_entity_id"].toString();
    }
    const QString stem = "kambulot_" + id;
    ids.sort();
    QCOMPARE(ids, (QStringList{"binary_sensor." + stem + "_cts", "binary_sensor." + stem + "_dcd",
                               "binary_sensor." + stem + "_dsr", "binary_sensor." + stem + "_ri",
                               "sensor." + stem + "_cts_count", "sensor." + stem + "_dcd_count",
                               "sensor." + stem + "_dsr_count", "sensor." + stem + "_ri_count",
                               "switch." + stem + "_relay_a", "switch." + stem + "_relay_b",
                               "switch." + stem + "_relay_c"}));
    // The counters: a total that only grows (a restart of the program starts it again from 0,
    // which Home Assistant takes as a new meter cycle), on the count topics.
    for (const char *input : {"dsr", "cts", "dcd", "ri"}) {
        const QJsonObject counter = components[stem + "_" + input + "_count"].toObject();
        QCOMPARE(counter["state_class"].toString(), QString("total_increasing"));
        QCOMPARE(counter["state_topic"].toString(),
                 QStringLiteral("kambulot/%1/input/%2/count").arg(id, input));
    }
    QCOMPARE(components[stem + "_relay_a"]["name"].toString(), QString("Relay A (momentary 1 s)"));
    QCOMPARE(components[stem + "_ri"]["device_class"].toString(), QString("power"));
}

void TestDiscovery::migrationGoesFirst()
{
    // Each topic where an earlier version published one entity gets the migration note before
    // the device config goes out, and nothing else: the entities move, keeping their ids.
    const QList<MqttTopics::Publication> published =
        MqttTopics::discovery(options("bench1"), "1.0.0", {});
    QStringList notes;
    for (const auto &[topic, payload] : published.mid(0, published.size() - 1)) {
        QCOMPARE(QJsonDocument::fromJson(payload).object(),
                 (QJsonObject{{"migrate_discovery", true}}));
        notes << topic;
    }
    QCOMPARE(notes, (QStringList{"homeassistant/switch/kambulot_bench1_relay_a/config",
                                 "homeassistant/switch/kambulot_bench1_relay_b/config",
                                 "homeassistant/switch/kambulot_bench1_relay_c/config",
                                 "homeassistant/binary_sensor/kambulot_bench1_dsr/config",
                                 "homeassistant/binary_sensor/kambulot_bench1_cts/config",
                                 "homeassistant/binary_sensor/kambulot_bench1_dcd/config",
                                 "homeassistant/binary_sensor/kambulot_bench1_ri/config"}));
}

void TestDiscovery::deviceBlockNamesTheAdapter_data()
{
    QTest::addColumn<QString>("adapter");
    QTest::addColumn<QString>("serial");
    QTest::newRow("the loopback plug") << QString() << QString();
    QTest::newRow("an adapter without a serial number") << "USB 0403:6001, at 1-1.2" << QString();
    QTest::newRow("an adapter with one") << "USB 0403:6001, serial A50285BI, at 1-1.2"
                                         << "A50285BI";
}

void TestDiscovery::deviceBlockNamesTheAdapter()
{
    QFETCH(QString, adapter);
    QFETCH(QString, serial);
    const QJsonObject device =
        QJsonDocument::fromJson(
            MqttTopics::discovery(options("bench1"), "1.0.0", adapter).last().second)
            .object()["device"]
            .toObject();
    QCOMPARE(device.contains("hw_version"), !adapter.isEmpty());
    QCOMPARE(device["hw_version"].toString(), adapter);
    QCOMPARE(device.contains("serial_number"), !serial.isEmpty());
    QCOMPARE(device["serial_number"].toString(), serial);
}

QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
