// SPDX-License-Identifier: MIT
#include "service_main.h"

#include "device_map.h"
#include "emergency_clear.h"
#include "event_log.h"
#include "guardian_client.h"
#include "guardian_program.h"
#include "mosquitto_library.h"
#include "mqtt_door.h"
#include "relay_service.h"
#include "release_lines.h"
#include "serial_line_library.h"
#include "service_manager.h"
#include "termination_signals.h"
#include "tls_trust.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstring>

namespace {

// A state kept by an earlier run, for what this run isn't asked to keep, goes: a later run
// that is asked again must not find it, older than anything since. The durable one goes off
// this thread (the disk may hang), before anything else is written there.
void forgetWhatIsNotAsked(const ServiceDirectories &directories, const RestoreAsked &restore)
{
    const std::string name = "relays.state";
    if (!restore.any() && !directories.runtime.isEmpty())
        RuntimeRecord(directories.runtime.toStdString(), name).remove();
    if (!restore.acrossBoots && !directories.state.isEmpty()) {
        static DurableRecord durable(directories.state.toStdString(), name,
                                     [] { EmergencyClear::giveThreadAlternateStack(); });
        durable.remove();
    }
}

} // namespace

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
    QCoreApplication app(argc, argv);
    if (asksForHelpOrVersion(argc, argv))
        return printHelpOrVersion(app, Program::Service);
    // One reading of the command line decides everything, whichever spelling an option has
    // (--mqtt URL, --mqtt=URL): the broker password handed over by systemd
    // (LoadCredential=mqtt-password:…) counts unless a password file is named.
    const QString credential =
        qEnvironmentVariable("CREDENTIALS_DIRECTORY") + QLatin1String("/mqtt-password");
    const bool credentialGiven =
        !qEnvironmentVariableIsEmpty("CREDENTIALS_DIRECTORY") && QFileInfo(credential).size() > 0;
    QString error;
    std::optional<StartOptions> parsed = parseCommandLine(app.arguments(), error, Program::Service,
                                                          credentialGiven ? credential : QString());
    if (!parsed) {
        reportUsageError(error, Program::Service);
        return kExitUsage;
    }
    StartOptions &options = *parsed;
    // After the service (systemd's ExecStopPost=): only when it did not end by its own close
    // sequence, which leaves nothing to do. Only a device RS232_COM<n> names is touched.
    if (options.releaseLines) {
        if (qEnvironmentVariable("SERVICE_RESULT") == QLatin1String("success"))
            return 0;
        return releaseLines(
            DeviceMap::fromProcessEnvironment(DeviceMap::Platform::Other),
            options.selectorTexts[size_t(Selector::Port)]
                .value_or(QString::fromLatin1(kStartingSelectorTexts[size_t(Selector::Port)]))
                .toStdString(),
            qEnvironmentVariable("RUNTIME_DIRECTORY")
                .section(QLatin1Char(':'), 0, 0)
                .toStdString());
    }

    const MosquittoLibrary *mosquitto = nullptr;
    if (options.mqtt) {
        std::string error;
        mosquitto = MosquittoLibrary::load(error);
        if (!mosquitto) {
            EventLog::say(
                EventLog::Error,
                QStringLiteral("--mqtt needs libmosquitto: %1").arg(QString::fromStdString(error)));
            return kExitNotInstalled;
        }
        // Before the port is opened: a trust that can't be set up fails every start alike. A CA
        // file is loaded as the TLS library will load it, not only looked at.
        QString refused = options.mqtt->trustProblem();
        if (refused.isEmpty())
            refused = caLoadProblem(*options.mqtt);
        if (!refused.isEmpty()) {
            EventLog::say(EventLog::Error, QStringLiteral("MQTT: ") + refused);
            return kExitNotConfigured;
        }
    }
    // Kept only where systemd gives the service directories of its own: RuntimeDirectory= (a
    // tmpfs, for what is kept within a boot) and StateDirectory= (the disk, across a reboot).
    const ServiceDirectories directories{
        qEnvironmentVariable("RUNTIME_DIRECTORY").section(QLatin1Char(':'), 0, 0),
        qEnvironmentVariable("STATE_DIRECTORY").section(QLatin1Char(':'), 0, 0)};
    if (options.restore.any() && directories.runtime.isEmpty()) {
        EventLog::say(EventLog::Error,
                      QStringLiteral("--restore needs a runtime directory: run it from the unit, "
                                     "whose RuntimeDirectory= sets RUNTIME_DIRECTORY"));
        return kExitNotConfigured;
    }
    if (options.restore.acrossBoots && directories.state.isEmpty()) {
        EventLog::say(EventLog::Error,
                      QStringLiteral("--restore-across-boots needs a state directory: run it from "
                                     "the unit, whose StateDirectory= sets STATE_DIRECTORY"));
        return kExitNotConfigured;
    }
    forgetWhatIsNotAsked(directories, options.restore);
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
    service.setDirectories(directories);
    service.watchGuardian(guardian);
    if (options.restore.any())
        service.keepRelays(directories, options.restore, options.timing);
    if (!directories.state.isEmpty())
        service.keepCounts(directories);
    std::unique_ptr<MqttDoor> mqtt;
    if (mosquitto) {
        mqtt = std::make_unique<MqttDoor>(*mosquitto, service.remote(), *std::move(options.mqtt),
                                          QStringLiteral(KAMBULOT_VERSION));
        options.mqtt.reset(); // the bridge has the one copy of the password
    }
    service.start(std::move(mqtt));
    const int status = app.exec();
    // STOPPING=1 and the last status, unless systemd takes nothing any more.
    ServiceManager::flush(1000);
    return status;
}
