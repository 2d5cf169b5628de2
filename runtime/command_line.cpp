// SPDX-License-Identifier: MIT
#include "command_line.h"

#include "selector_names.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// What each selector's option is for, in the order of Selector.
constexpr const char *kSelectorAbout[] = {
    "The port selector's starting text, e.g. \"2 COM2\".",
    "The baud rate selector's starting text, e.g. \"9600\".",
    "The parity selector's starting text, e.g. \"2 even\".",
    "The data bits selector's starting text, e.g. \"7 bits\".",
    "The stop bits selector's starting text, e.g. \"2 stop2\".",
    "The buffer selector's starting text, e.g. \"100 bufer\".",
};
// The help texts and kSelectorNames must have the same length, so a selector added without its
// text fails to compile.
static_assert(std::size(kSelectorAbout) == kSelectorNames.size());

const char *programName(Program program)
{
    // Help and usage messages use this fixed name, not argv[0].
    return program == Program::Service ? "kambulotd" : "kambulot";
}

// printHelpOrVersion and parseCommandLine both build their parser here, so the options the help
// lists are exactly the ones parsing accepts for that program.
void describe(QCommandLineParser &parser, Program program)
{
    parser.setApplicationDescription(
        program == Program::Service
            ? QStringLiteral("Switches three relays on the DTR, RTS and TXD lines of a serial port "
                             "and reads its DSR, CTS, DCD and RI inputs, as a service without a "
                             "window: the port opens at start (tried again every 2 s while it "
                             "fails), the relays are switched over MQTT or D-Bus.\n"
                             "RS232_COM<n> names the device of port n: a path, or \"loopback\".")
            : QStringLiteral("Switches three relays on the DTR, RTS and TXD lines of a serial port "
                             "and shows its DSR, CTS, DCD and RI inputs.\n"
                             "RS232_COM<n> names the device of port n: a path, or \"loopback\"."));
    // The service has no toolkit options to show (--help-all): a help option of its own.
    if (program == Program::Service)
        parser.addOption({{QStringLiteral("h"), QStringLiteral("help")},
                          QStringLiteral("Displays help on commandline options.")});
    else
        parser.addHelpOption();
    // The version option is added for both programs; printHelpOrVersion answers it before anything
    // else.
    parser.addVersionOption();
    // Each selector gets one option named as in kSelectorNames, taking a value called "text".
    // startOptions reads them back by the same index.
    for (size_t i = 0; i < kSelectorNames.size(); ++i)
        parser.addOption({QString::fromLatin1(kSelectorNames[i]),
                          QString::fromLatin1(kSelectorAbout[i]), QStringLiteral("text")});
    // Only the panel declares --open. The service's parser rejects it as unknown, since the
    // service always opens (see startOptions).
    if (program == Program::Panel)
        parser.addOption(
            {QStringLiteral("open"),
             QStringLiteral("Press \"Otevřít COM\" once, as soon as the window shows.")});
    // The window acts at its once-a-second tick: its durations round up to whole ticks.
    const QString rounding = program == Program::Panel
                                 ? QStringLiteral(" The window acts at its once-a-second tick, so "
                                                  "durations round up to whole seconds.")
                                 : QString();
    // --pulse, --max-on and --rule may repeat. parseCommandLine reads every occurrence with
    // values(), in the order given.
    parser.addOption({QStringLiteral("pulse"),
                      QStringLiteral("Make a relay momentary: once switched on, by any hand, it "
                                     "goes off again after this long (50 ms to 3600 s), e.g. "
                                     "a=300ms. Seconds (2, 0.3) or a number with ms, s or min. "
                                     "May be given for each relay.") +
                          rounding,
                      QStringLiteral("relay=duration")});
    parser.addOption({QStringLiteral("max-on"),
                      QStringLiteral("A latched relay goes off by itself once it has been on this "
                                     "long (1 s to 7 days), e.g. a=2h; each new ON starts the "
                                     "time again. May be given for each relay.") +
                          rounding,
                      QStringLiteral("relay=duration")});
    // Declared like the repeatable options, but parseCommandLine refuses a second group.
    parser.addOption({QStringLiteral("interlock"),
                      QStringLiteral("At most one relay of this group on, e.g. a,b: switching one "
                                     "on switches the others off at once, and it comes on once "
                                     "they have all been off for the dead time."),
                      QStringLiteral("relays")});
    // Parsing refuses --dead-time without --interlock.
    parser.addOption({QStringLiteral("dead-time"),
                      QStringLiteral("The interlocked group's dead time (default 1 s, at most "
                                     "1 h), e.g. 500ms.") +
                          rounding,
                      QStringLiteral("duration")});
    parser.addOption(
        {QStringLiteral("rule"),
         QStringLiteral("A local rule: an input's edge switches a relay, with no "
                        "network in between. WHEN is dsr, cts, dcd or ri, then :on "
                        "(it became active) or :off; ACTION is a, b or c, then :on, "
                        ":off or :toggle (a press for a momentary relay); @offline: "
                        "only while the MQTT door can't take commands (without "
                        "--mqtt: always). E.g. cts:on=a:toggle. May be given for each "
                        "rule; several on one edge act in the order given.") +
             (program == Program::Panel ? QStringLiteral(" The window acts at its next tick.")
                                        : QString()),
         QStringLiteral("when=action[@offline]")});
    // Parsing range-checks the value to 1..1000 ms.
    parser.addOption({QStringLiteral("debounce"),
                      QStringLiteral("Publish an input's change (over MQTT and D-Bus) only once it "
                                     "has lasted this many milliseconds (1 to 1000); shorter "
                                     "pulses still count. Default: every change."),
                      QStringLiteral("ms")});
    // --mqtt is the switch for all the mqtt-* options below: readMqttOptions refuses any of them
    // without it.
    parser.addOption({QStringLiteral("mqtt"),
                      QStringLiteral("Publish the panel on this MQTT broker and take the switches' "
                                     "commands from it: mqtt://[user@]host[:port] or mqtts://… "
                                     "(ports 1883 and 8883 unless given)."),
                      QStringLiteral("url")});
    parser.addOption({QStringLiteral("mqtt-id"),
                      QStringLiteral("The panel's name on the broker (default kambulot_ and the "
                                     "host name)."),
                      QStringLiteral("id")});
    parser.addOption({QStringLiteral("mqtt-password-file"),
                      QStringLiteral("Read the broker password from this file, which no one but "
                                     "its owner may read."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("mqtt-ca"),
                      QStringLiteral("Trust the broker's certificate by this CA file (default: "
                                     "the system's)."),
                      QStringLiteral("file")});
    parser.addOption({QStringLiteral("mqtt-discovery-prefix"),
                      QStringLiteral("Home Assistant's discovery prefix (default homeassistant)."),
                      QStringLiteral("prefix")});
    parser.addOption({QStringLiteral("mqtt-lost-off"),
                      QStringLiteral("Switch every relay off after this many seconds without the "
                                     "broker."),
                      QStringLiteral("seconds")});
    // The restore options exist only in the service's parser, so the panel rejects them as unknown
    // options.
    if (program == Program::Service) {
        parser.addOption(
            {QStringLiteral("restore"),
             QStringLiteral("Bring these relays (e.g. a,c) back on after a restart, where "
                            "their last command left them on, once the port has opened with "
                            "every output off; never a momentary relay, never onto another "
                            "device. Needs the unit's runtime directory."),
             QStringLiteral("relays")});
        parser.addOption({QStringLiteral("restore-within"),
                          QStringLiteral("Only when the service was down for less than "
                                         "this (1 to 86400 s, default 300)."),
                          QStringLiteral("seconds")});
        parser.addOption(
            {QStringLiteral("restore-across-boots"),
             QStringLiteral("Also after a reboot, from the state kept on the disk, aged on the "
                            "wall clock, and only while the kernel says that clock is "
                            "synchronised. Needs the unit's state directory.")});
    }
    // The service-only --release-lines makes parseCommandLine return early, with only the
    // selectors read.
    if (program == Program::Service)
        parser.addOption(
            {QStringLiteral("release-lines"),
             QStringLiteral("Clear the break and drop DTR and RTS on the device of the port the "
                            "other options name, then end: what the unit runs after a service "
                            "that did not end by its own close sequence. Only a device that "
                            "RS232_COM<n> names.")});
}

StartOptions startOptions(const QCommandLineParser &parser, Program program)
{
    StartOptions options;
    // A selector not given leaves its entry in selectorTexts as default-constructed.
    for (size_t i = 0; i < kSelectorNames.size(); ++i) {
        const QString name = QString::fromLatin1(kSelectorNames[i]);
        if (parser.isSet(name))
            options.selectorTexts[i] = parser.value(name);
    }
    // The service always opens its port; the panel only when --open is given.
    options.open = program == Program::Service || parser.isSet(QStringLiteral("open"));
    return options;
}

// The MQTT options, checked, into mqtt (left empty without --mqtt); false with error set when
// they can't be used, or are given without --mqtt.
bool readMqttOptions(const QCommandLineParser &parser, std::optional<MqttOptions> &mqtt,
                     const QString &defaultPasswordFile, QString &error)
{
    const auto value = [&parser](const char *name) { return parser.value(QLatin1String(name)); };
    // Without --mqtt, any of its companions is an error instead of being silently ignored. The
    // first one found is named.
    if (!parser.isSet(QStringLiteral("mqtt"))) {
        for (const char *name : {"mqtt-id", "mqtt-password-file", "mqtt-ca",
                                 "mqtt-discovery-prefix", "mqtt-lost-off"}) {
            if (parser.isSet(QLatin1String(name))) {
                error = QStringLiteral("--%1 needs --mqtt").arg(QLatin1String(name));
                return false;
            }
        }
        return true;
    }
    // An explicit --mqtt-password-file wins; otherwise the caller's default path is passed on.
    const QString passwordFile = parser.isSet(QStringLiteral("mqtt-password-file"))
                                     ? value("mqtt-password-file")
                                     : defaultPasswordFile;
    // Not given: null, the host's id. Given empty: refused, as any other bad id.
    QString id;
    if (parser.isSet(QStringLiteral("mqtt-id"))) {
        id = value("mqtt-id");
        // Whether the id is null is what tells "not given" from "given" below, so a value that was
        // given must not be left null.
        if (id.isNull())
            id = QStringLiteral("");
    }
    // value() of an option that was not set is an empty string. MqttOptions::read gets every
    // string and decides on each, filling error when it refuses.
    mqtt = MqttOptions::read(value("mqtt"), id, passwordFile, value("mqtt-ca"),
                             value("mqtt-discovery-prefix"), value("mqtt-lost-off"), error);
    // mqtt is set only when read succeeded, so its presence is the result.
    return mqtt.has_value();
}

// --restore and its companions, checked against the rules already read.
bool readRestoreOptions(const QCommandLineParser &parser, StartOptions &options, QString &error)
{
    // Like the MQTT companions, the restore companions are errors without --restore.
    if (!parser.isSet(QStringLiteral("restore"))) {
        for (const char *name : {"restore-within", "restore-across-boots"}) {
            if (parser.isSet(QLatin1String(name))) {
                error = QStringLiteral("--%1 needs --restore").arg(QLatin1String(name));
                return false;
            }
        }
        return true;
    }
    const QStringList values = parser.values(QStringLiteral("restore"));
    // Joining before splitting makes "--restore a --restore c" equal to "--restore a,c", and the
    // error quotes the joined text.
    const QString given = values.join(QLatin1Char(','));
    RestoreAsked &restore = options.restore;
    for (const QString &name : given.split(QLatin1Char(','))) {
        const QString relay = name.trimmed().toLower();
        // Each piece is trimmed and lowercased, and must be a single letter from a to c. An empty
        // piece, as in "a,,c", fails.
        if (relay.size() != 1 || relay[0] < u'a' || relay[0] > u'c') {
            error = QStringLiteral("--restore %1: give relays a, b or c, e.g. a,c").arg(given);
            return false;
        }
        // The letter's code minus 'a' gives index 0, 1 or 2.
        const size_t i = size_t(relay[0].unicode() - u'a');
        // This needs the pulses already in options.timing; parseCommandLine reads them first.
        if (options.timing.pulseMs[i] > 0) {
            error = QStringLiteral("--restore %1: relay %2 is momentary (--pulse): a start never "
                                   "fires it")
                        .arg(given, relay);
            return false;
        }
        // A relay named twice is just marked again.
        restore.relays[i] = true;
    }
    if (parser.isSet(QStringLiteral("restore-within"))) {
        bool number = false;
        const QString text = parser.value(QStringLiteral("restore-within"));
        const int seconds = text.toInt(&number);
        // The trimmed comparison refuses surrounding spaces, whatever toInt makes of them, and the
        // range is 1 to kLongestWithinSeconds.
        if (!number || text.trimmed() != text || seconds < 1 ||
            seconds > RestoreAsked::kLongestWithinSeconds) {
            error = QStringLiteral("--restore-within: give a whole number of seconds from 1 to "
                                   "86400 (a day)");
            return false;
        }
        restore.withinSeconds = seconds;
    }
    // acrossBoots is read only here, after --restore has been found given.
    restore.acrossBoots = parser.isSet(QStringLiteral("restore-across-boots"));
    return true;
}

} // namespace

bool asksForHelpOrVersion(int argc, char *argv[])
{
    // A scan starting at argv[1] for an exact match: a help or version word anywhere, even as
    // another option's value, counts.
    for (int i = 1; i < argc; ++i) {
        for (const char *option : {"-h", "--help", "-help", "-?", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    }
    return false;
}

int printHelpOrVersion(const QCoreApplication &app, Program program)
{
    // A fresh parser, so the help printed matches the one parseCommandLine uses.
    QCommandLineParser parser;
    describe(parser, program);
    // Only process() knows --help-all (the toolkit's options as well); it answers and ends the
    // program, also for --help and --version, which take precedence over anything else given.
    parser.parse(app.arguments());
    // showVersion prints and ends the process, so nothing below runs for --version.
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    // Only the panel hands --help-all to process(); the service declares its own help option and
    // has no toolkit options to list.
    if (program == Program::Panel && parser.isSet(QStringLiteral("help-all")))
        parser.process(app.arguments());
    // Named as the program is, not by the path it was started by.
    QString text = parser.helpText();
    // The help text starts with "Usage: " and the path the program was started by. That prefix is
    // replaced by the fixed name, and the rest is left as it is.
    const QString usage = QStringLiteral("Usage: ") + app.arguments().constFirst();
    if (text.startsWith(usage))
        text.replace(0, usage.size(),
                     QStringLiteral("Usage: ") + QLatin1String(programName(program)));
    // Help goes to stdout, and 0 is returned for the caller to exit with.
    std::fputs(qPrintable(text), stdout);
    return 0;
}

void reportUsageError(const QString &error, Program program)
{
    // Two lines on stderr: "name: error", then a hint naming the same program.
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", programName(program),
                 qPrintable(error), programName(program));
}

bool hasDisplay(int argc, char *argv[])
{
    // Any non-empty one of these variables counts as a display.
    for (const char *variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (!qEnvironmentVariableIsEmpty(variable))
            return true;
    }
    // A platform option on the command line also counts, whether or not a value follows.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    return false;
}

std::optional<StartOptions> parseCommandLine(const QStringList &arguments, QString &error,
                                             Program program, const QString &defaultPasswordFile)
{
    QCommandLineParser parser;
    describe(parser, program);
    // parse() does not exit on its own; unknown options and missing values come back through
    // errorText.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return std::nullopt;
    }
    // Neither program takes a file or port as an argument: what was meant is unknown.
    if (const QStringList stray = parser.positionalArguments(); !stray.isEmpty()) {
        // Two strays "x" and "y" give "unexpected arguments: x y"; one gives the singular form.
        error = QStringLiteral("unexpected argument%1: %2")
                    .arg(stray.size() > 1 ? "s" : "", stray.join(QLatin1Char(' ')));
        return std::nullopt;
    }
    StartOptions options = startOptions(parser, program);
    // Returning here skips the timing, rule, debounce, restore and MQTT options, so they are
    // neither checked nor used with --release-lines.
    if (program == Program::Service && parser.isSet(QStringLiteral("release-lines"))) {
        options.releaseLines = true;
        return options;
    }
    // Each --pulse goes through addPulse in order. The first one refused ends parsing with its
    // message.
    for (const QString &pulse : parser.values(QStringLiteral("pulse"))) {
        if (const auto refused = options.timing.addPulse(pulse.toStdString())) {
            error = QString::fromStdString(*refused);
            return std::nullopt;
        }
    }
    // The --max-on values are read after the pulses, and each one is refused by addMaxOn or taken
    // the same way.
    for (const QString &maxOn : parser.values(QStringLiteral("max-on"))) {
        if (const auto refused = options.timing.addMaxOn(maxOn.toStdString())) {
            error = QString::fromStdString(*refused);
            return std::nullopt;
        }
    }
    const QStringList groups = parser.values(QStringLiteral("interlock"));
    // Only one interlock group is accepted; a second --interlock is refused before either is read.
    if (groups.size() > 1) {
        error = QStringLiteral("--interlock: one group at most");
        return std::nullopt;
    }
    if (!groups.isEmpty()) {
        if (const auto refused = options.timing.setInterlock(groups.first().toStdString())) {
            error = QString::fromStdString(*refused);
            return std::nullopt;
        }
    }
    // The dead time belongs to the group, so it is refused when no --interlock was given.
    if (parser.isSet(QStringLiteral("dead-time"))) {
        if (groups.isEmpty()) {
            error = QStringLiteral("--dead-time needs --interlock");
            return std::nullopt;
        }
        if (const auto refused = options.timing.setDeadTime(
                parser.value(QStringLiteral("dead-time")).toStdString())) {
            error = QString::fromStdString(*refused);
            return std::nullopt;
        }
    }
    // Rules go into the book in the order given, so a conflict is reported against the earlier
    // rule.
    for (const QString &rule : parser.values(QStringLiteral("rule"))) {
        if (const auto refused = options.rules.add(rule.toStdString())) {
            error = QString::fromStdString(*refused);
            return std::nullopt;
        }
    }
    if (parser.isSet(QStringLiteral("debounce"))) {
        const QString text = parser.value(QStringLiteral("debounce"));
        bool number = false;
        const int ms = text.toInt(&number);
        // The same whole-number check as --restore-within: spaces around the value, or anything
        // outside 1..1000, are refused.
        if (!number || ms < 1 || ms > 1000 || text.trimmed() != text) {
            error =
                QStringLiteral("--debounce: give a whole number of milliseconds from 1 to 1000");
            return std::nullopt;
        }
        options.debounceMs = ms;
    }
    // Restore is read after the pulses, so momentary relays can be refused. The panel never reads
    // it.
    if (program == Program::Service && !readRestoreOptions(parser, options, error))
        return std::nullopt;
    // Read last. A refused MQTT option ends parsing with the error readMqttOptions set.
    if (!readMqttOptions(parser, options.mqtt, defaultPasswordFile, error))
        return std::nullopt;
    // The MQTT side gets a copy of each relay's pulse duration from the timing.
    if (options.mqtt)
        options.mqtt->pulseMs = options.timing.pulseMs;
    return options;
}

QStringList withoutToolkitOptions(const QStringList &arguments)
{
    // QGuiApplication's and QApplication's own options, as their documentation lists them:
    // those that take a value, then those that don't.
    static const QStringList withValue = {"platform",
                                          "platformpluginpath",
                                          "platformtheme",
                                          "plugin",
                                          "qwindowgeometry",
                                          "qwindowicon",
                                          "qwindowtitle",
                                          "session",
                                          "display",
                                          "geometry",
                                          "title",
                                          "icon",
                                          "style",
                                          "stylesheet",
                                          "name",
                                          "visual",
                                          "ncols",
                                          "cmap",
                                          "qmljsdebugger"};
    static const QStringList flags = {"reverse", "widgetcount", "nograb",
                                      "dograb",  "sync",        "testability"};
    QStringList kept;
    // argv[0] and anything not starting with '-' are kept as they are.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (i == 0 || !argument.startsWith(QLatin1Char('-'))) {
            kept << argument;
            continue;
        }
        // One or two leading dashes are stripped, so "-style" and "--style" match alike.
        const QString bare = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        // The name is the part before any '=', so "--style=x" matches "style".
        const QString name = bare.section(QLatin1Char('='), 0, 0);
        // Flags are compared against the whole bare text, so only a flag written without '=' is
        // dropped.
        if (flags.contains(bare))
            continue;
        if (withValue.contains(name)) {
            // A valued option written without '=' also drops the next argument as its value. If
            // none follows, the loop just ends.
            if (!bare.contains(QLatin1Char('=')))
                ++i; // its value follows
            continue;
        }
        // Anything else, unknown options included, is kept for the parser to judge.
        kept << argument;
    }
    return kept;
}
