// SPDX-License-Identifier: MIT
#include "service_main.h"

#include "device_map.h"
#include "event_log.h"
#include "guardian_client.h"
#include "guardian_program.h"
#include "mosquitto_library.h"
#include "mqtt_door.h"
#include "relay_service.h"
#include "release_lines.h"
#include "serial_line_library.h"
#include "termination_signals.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstring>

int runService(int argc, char *argv[])
{
    // Before anything that can block: a termination signal from then on ends the service
    // through its close sequence.
    TerminationSignals::install();
    EventLog::setProgram("kambulotd");
    EventLog::setQuietBelow(EventLog::Info);
    QCoreApplication::setApplicationName(QStringLiteral("kambulotd"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KAMBULOT_VERSION));
    // Without an announced session bus libdbus would launch one of its own.
    if (!PanelBus::sessionBusAnnounced())
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    // After the service (systemd's ExecStopPost=): only when it did not end by its own close
    // sequence, which leaves nothing to do.
    if (argc >= 2 && std::strcmp(argv[1], "--release-lines") == 0) {
        if (qEnvironmentVariable("SERVICE_RESULT") == QLatin1String("success"))
            return 0;
        const std::string port = argc >= 4 && std::strcmp(argv[2], "--port") == 0
                                     ? argv[3]
                                     : kStartingSelectorTexts[size_t(Selector::Port)];
        return releaseLines(DeviceMap::fromProcessEnvironment(), port);
    }
    // The broker password handed over by systemd (LoadCredential=mqtt-password:…), unless
    // another is named.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString credential =
        qEnvironmentVariable("CREDENTIALS_DIRECTORY") + QLatin1String("/mqtt-password");
    const bool mqttOptions = arguments.contains(QLatin1String("--mqtt"));
    if (mqttOptions && !qEnvironmentVariableIsEmpty("CREDENTIALS_DIRECTORY") &&
        !arguments.contains(QLatin1String("--mqtt-password-file")) &&
        QFileInfo(credential).size() > 0)
        arguments << QStringLiteral("--mqtt-password-file") << credential;
    QCoreApplication app(argc, argv);
    if (asksForHelpOrVersion(argc, argv))
        return printHelpOrVersion(app, Program::Service);
    QString error;
    std::optional<StartOptions> parsed = parseCommandLine(arguments, error, Program::Service);
    if (!parsed) {
        reportUsageError(error, Program::Service);
        return 2;
    }
    StartOptions &options = *parsed;

    const MosquittoLibrary *mosquitto = nullptr;
    if (options.mqtt) {
        std::string error;
        mosquitto = MosquittoLibrary::load(error);
        if (!mosquitto) {
            EventLog::say(
                EventLog::Error,
                QStringLiteral("--mqtt needs libmosquitto: %1").arg(QString::fromStdString(error)));
            return 1;
        }
    }
    // Started before any port is opened.
    Guardian guardian(guardianProgram());
    if (guardian.pid() > 0)
        EventLog::say(EventLog::Info,
                      QStringLiteral("guardian started (process %1)").arg(guardian.pid()));
    else
        EventLog::say(EventLog::Warning,
                      QStringLiteral("no guardian: if this service is killed, the break on TXD "
                                     "may stay on"));
    const DeviceMap devices = DeviceMap::fromProcessEnvironment();
    SerialLineLibrary lines(devices, {.guardian = &guardian});
    RelayService service(lines, devices, options);
    service.watchGuardian(guardian);
    std::unique_ptr<MqttDoor> mqtt;
    if (mosquitto) {
        mqtt = std::make_unique<MqttDoor>(*mosquitto, service.remote(), *std::move(options.mqtt),
                                          QStringLiteral(KAMBULOT_VERSION));
        options.mqtt.reset(); // the bridge has the one copy of the password
    }
    service.start(std::move(mqtt));
    return app.exec();
}
