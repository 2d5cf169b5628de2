// SPDX-License-Identifier: MIT
#include "panel_main.h"

#include "command_line.h"
#include "display_opening.h"
#include "event_log.h"
#include "guardian_client.h"
#include "guardian_program.h"
#include "input_feed.h"
#include "mosquitto_library.h"
#include "mqtt_door.h"
#include "panel_application.h"
#include "panel_bus.h"
#include "panel_remote.h"
#include "rule_hand.h"
#include "termination_signals.h"

#include <QApplication>

#include <cstdio>
#include <optional>
#include <vector>

int runPanel(int argc, char *argv[], LineLibrarySeams seams)
{
    // Before anything that can block (the toolkit may wait on an unanswering session bus): a
    // termination signal from then on ends the program through its close sequence.
    TerminationSignals::install();
    EventLog::setProgram("kambulot");
    QCoreApplication::setApplicationName(QStringLiteral("kambulot"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KAMBULOT_VERSION));
    if (asksForHelpOrVersion(argc, argv)) {
        // No display needed for these; the toolkit's own options (--help-all) are those of a
        // QApplication, which the offscreen platform gives without one.
        if (!hasDisplay(argc, argv))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // The toolkit's warnings of its start (as root: no XDG_RUNTIME_DIR) are no help here.
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtFatalMsg)
                std::fprintf(stderr, "kambulot: %s\n", qPrintable(text));
        });
        // Its own name first, for the toolkit's help (--help-all), which names the program by it.
        std::vector<char *> named(argv, argv + argc);
        char name[] = "kambulot";
        named[0] = name;
        int count = argc;
        const QApplication app(count, named.data());
        return printHelpOrVersion(app);
    }
    // The whole command line is read before the toolkit starts, let alone touches a display: a
    // usage error is told as one (status 2), not hidden behind a display that isn't there.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QString error;
    std::optional<StartOptions> parsed = parseCommandLine(withoutToolkitOptions(arguments), error);
    if (!parsed) {
        reportUsageError(error);
        return kExitUsage;
    }
    StartOptions &options = *parsed;
    if (!hasDisplay(argc, argv)) {
        std::fprintf(stderr, "kambulot: no display: set DISPLAY or WAYLAND_DISPLAY, or run under "
                             "xvfb-run\n");
        return 1;
    }
    // Without an announced session bus libdbus would launch one of its own (a dbus-daemon that
    // outlives the panel) as soon as anything asks for the bus: this address makes it refuse.
    if (!PanelBus::sessionBusAnnounced())
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    std::optional<DisplayOpening> opening(std::in_place, QStringLiteral("kambulot"), argc, argv);
    QApplication app(argc, argv);
    opening.reset();
    // Started before any port is opened.
    Guardian guardian(guardianProgram());
    seams.guardian = &guardian;
    SerialLineLibrary lines(DeviceMap::fromProcessEnvironment(), std::move(seams));
    PanelApplication panel(lines);
    // Before any port opens: its watcher reports to it from the first open.
    InputFeed inputs(lines, panel.logic(), options.debounceMs);
    PanelRemote remote(panel.face(), panel.logic(), &inputs);
    // Local rules act through the same hand, at the window's tick.
    std::optional<RuleHand> rules;
    if (!options.rules.empty()) {
        rules.emplace(options.rules, inputs, remote, panel.logic());
        remote.setRules(QString::fromStdString(options.rules.text()));
    }
    const PanelBus bus(remote);
    std::unique_ptr<MqttDoor> mqtt;
    if (options.mqtt) {
        std::string error;
        const MosquittoLibrary *library = MosquittoLibrary::load(error);
        if (!library) {
            std::fprintf(stderr, "kambulot: --mqtt needs libmosquitto: %s\n", error.c_str());
            return 1;
        }
        mqtt = std::make_unique<MqttDoor>(*library, remote, *std::move(options.mqtt),
                                          QStringLiteral(KAMBULOT_VERSION));
        options.mqtt.reset(); // the bridge has the one copy of the password
        // Never on the network other than as asked: the program ends through its close
        // sequence, with a status that says it failed.
        if (rules)
            QObject::connect(mqtt.get(), &MqttDoor::brokerChanged,
                             [&rules](bool up) { rules->setDoorTakesCommands(up); });
        QObject::connect(mqtt.get(), &MqttDoor::failed, [](const QString &reason) {
            std::fprintf(stderr, "kambulot: MQTT: %s\n", qPrintable(reason));
            QCoreApplication::exit(1);
        });
    }
    panel.show(options);
    return app.exec();
}
