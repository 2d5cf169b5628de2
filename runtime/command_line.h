// SPDX-License-Identifier: MIT
#pragma once

#include "controls.h"
#include "local_rule.h"
#include "mqtt_options.h"
#include "relay_timing.h"
#include "restore_decision.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

class QCoreApplication;

// The program's command line, read with QCommandLineParser, beside the toolkit's own options
// (-platform, -style …), which QApplication takes before the program sees them.

// Which program reads it: the panel, or the service (which has no window and always opens).
enum class Program { Panel, Service };

// How the window starts: the selectors' starting texts (the same text the user could type),
// and whether "Otevřít COM" is pressed once the window shows. Nothing given: as designed.
struct StartOptions {
    std::array<std::optional<QString>, 6> selectorTexts; // by Selector
    bool open = false;
    RelayTiming timing;              // momentary, longest on-time, interlocked relays
    RuleBook rules;                  // local rules: an input's edge switches a relay
    std::optional<MqttOptions> mqtt; // none: nothing network-related runs
    int debounceMs = 0;              // how long an input's change must last to be published
    RestoreAsked restore;            // the service only: relays brought back after a restart
    // The service only: clear the lines of the port these options name, as the unit does after
    // a service that did not end by its own close sequence. Nothing else is read then (no
    // secret, no rule): only the port.
    bool releaseLines = false;
};

// Exit statuses that say a start can't work however often it is tried (the unit's
// RestartPreventExitStatus=): the command line, a library not installed, a configuration that
// can't be used. systemd names them INVALIDARGUMENT, NOTINSTALLED and NOTCONFIGURED.
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNotInstalled = 5;
inline constexpr int kExitNotConfigured = 6;

// Whether the command line asks for --help or --version, which need no display: main()
// answers them with a plain QCoreApplication.
bool asksForHelpOrVersion(int argc, char *argv[]);
// Prints the help or the version the command line asks for; returns the exit status.
int printHelpOrVersion(const QCoreApplication &app, Program program = Program::Panel);

// Says what is wrong with the command line, and where to look, on standard error.
void reportUsageError(const QString &error, Program program = Program::Panel);
// Whether a display is there for the toolkit to use, or one is named (-platform); without one
// the toolkit would abort.
bool hasDisplay(int argc, char *argv[]);
// The same from a list of arguments (the program's name first); empty with error set when it
// can't be read. The password file, when --mqtt is given without --mqtt-password-file, is
// defaultPasswordFile (the service's systemd credential), if any.
std::optional<StartOptions> parseCommandLine(const QStringList &arguments, QString &error,
                                             Program program = Program::Panel,
                                             const QString &defaultPasswordFile = {});
// The arguments without the toolkit's own options (-platform, -style, -display …, in any of
// the forms the toolkit takes), so that the program's own can be read before the toolkit
// starts (and before it touches a display).
QStringList withoutToolkitOptions(const QStringList &arguments);
