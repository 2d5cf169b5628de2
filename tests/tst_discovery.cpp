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
using Retained = QMap<QString, QByteArray>;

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
    void migrationOnlyWhereAnOldConfigIs_data();
    void migrationOnlyWhereAnOldConfigIs();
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
    // Shared by every component: there only while the panel is and a port is open, and at
    // least once, Home Assistant's commands and what it reads alike.
    QCOMPARE(config["availability"].toArray(),
             (QJsonArray{QJsonObject{{"topic", "kambulot/" + id + "/availability"}},
                         QJsonObject{{"topic", "kambulot/" + id + "/port/availability"}}}));
    QCOMPARE(config["availability_mode"].toString(), QString("all"));
    QCOMPARE(config["qos"].toInt(), 1);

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
        // None overrides what is shared.
        QVERIFY2(!keys.intersects(
                     Keys{"availability", "availability_topic", "availability_mode", "qos"}),
                 qPrintable(it.key()));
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

void TestDiscovery::migrationOnlyWhereAnOldConfigIs_data()
{
    // What the broker keeps on the topics where an earlier version published one config per
    // entity, and what goes out: "note <topic>", "device", "clear <topic>", in order.
    QTest::addColumn<Retained>("retained");
    QTest::addColumn<QStringList>("published");
    const QString relayA = "homeassistant/switch/kambulot_bench1_relay_a/config";
    const QString dsr = "homeassistant/binary_sensor/kambulot_bench1_dsr/config";
    const QByteArray oldConfig = R"({"unique_id":"kambulot_bench1_relay_a","object_id":"x"})";
    const QByteArray note = R"({"migrate_discovery":true})";
    QTest::newRow("a fresh broker: the device config alone") << Retained{} << QStringList{"device"};
    QTest::newRow("an old config: noted, then cleared once the device config is in")
        << Retained{{relayA, oldConfig}}
        << QStringList{"note " + relayA, "device", "clear " + relayA};
    QTest::newRow("a note left behind for good: only cleared")
        << Retained{{dsr, note}} << QStringList{"device", "clear " + dsr};
    QTest::newRow("both") << Retained{{relayA, oldConfig}, {dsr, note}}
                          << QStringList{"note " + relayA, "device", "clear " + dsr,
                                         "clear " + relayA};
}

void TestDiscovery::migrationOnlyWhereAnOldConfigIs()
{
    QFETCH(Retained, retained);
    QFETCH(QStringList, published);
    QStringList got;
    for (const auto &[topic, payload] :
         MqttTopics::discovery(options("bench1"), "1.0.0", {}, retained)) {
        if (topic == "homeassistant/device/kambulot_bench1/config")
            got << "device";
        else if (payload.isEmpty())
            got << "clear " + topic;
        else if (QJsonDocument::fromJson(payload).object() ==
                 QJsonObject{{"migrate_discovery", true}})
            got << "note " + topic;
        else
            got << "something else on " + topic;
    }
    // Cleared in any order, but after the device config.
    std::sort(got.begin() + got.indexOf("device") + 1, got.end());
    std::sort(published.begin() + published.indexOf("device") + 1, published.end());
    QCOMPARE(got, published);
    // Every old topic is one the earlier version used.
    for (const QString &topic : retained.keys())
        QVERIFY(MqttTopics::oldConfigTopics(options("bench1")).contains(topic));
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
