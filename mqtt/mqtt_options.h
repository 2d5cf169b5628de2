// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

// Where and how the panel meets its MQTT broker, from the command line; read and checked
// before any window appears. A password never comes from the command line (every user sees it
// in ps): only from a file no one else may read.
struct MqttOptions {
    bool tls = false;
    QString host;
    int port = 1883;
    QString user;
    QString password;
    QString id;     // the panel's name under kambulot/<id>/ and in discovery
    QString caFile; // TLS trust; empty: the system's
    QString discoveryPrefix = QStringLiteral("homeassistant");
    int lostOffSeconds = 0;           // 0: the switches stay as they are while the broker is away
    std::array<int64_t, 3> pulseMs{}; // momentary relays (by relay A, B, C), for discovery

    // The options as given (empty strings for those not given, a null id for none); nullopt
    // with error set when they can't be used.
    static std::optional<MqttOptions> read(const QString &url, const QString &id,
                                           const QString &passwordFile, const QString &caFile,
                                           const QString &discoveryPrefix, const QString &lostOff,
                                           QString &error);

    // "kambulot_" and the host name, reduced to [a-z0-9_].
    static QString defaultId(const QString &hostName);

    // Why the TLS trust these options name can't be set up (no system trust store, a CA file
    // that can't be read or holds no certificate), which no retry mends; empty when it can be,
    // or without TLS. Looked at before anything is opened or sent.
    QString trustProblem() const;

    static constexpr const char *kSystemTrustStore = "/etc/ssl/certs";
};
