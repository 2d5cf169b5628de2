// SPDX-License-Identifier: MIT
#include "command_line.h"

#include "selector_names.h"

#include <QCommandLineParser>
#include <QCoreApplication>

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
// One description per selector name; a selector added without one fails to compile.
static_assert(std::size(kSelectorAbout) == kSelectorNames.size());

// Sets up every option on a fresh parser, so help, version and the real parse all know the same
// options.
void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Switches three relays on the DTR, RTS and TXD lines of a serial port and shows its "
        "DSR, CTS, DCD and RI inputs.\n"
        "RS232_COM<n> names the device of port n: a path, or \"loopback\"."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Each selector option takes its name from kSelectorNames and a value, shown as "text" in the
    // help.
    for (size_t i = 0; i < kSelectorNames.size(); ++i)
        parser.addOption({QString::fromLatin1(kSelectorNames[i]),
                          QString::fromLatin1(kSelectorAbout[i]), QStringLiteral("text")});
    parser.addOption({QStringLiteral("open"),
                      QStringLiteral("Press \"Otevřít COM\" once, as soon as the window shows.")});
}

StartOptions startOptions(const QCommandLineParser &parser)
{
    StartOptions options;
    for (size_t i = 0; i < kSelectorNames.size(); ++i) {
        const QString name = QString::fromLatin1(kSelectorNames[i]);
        // An option not given leaves that selector's text as StartOptions holds it by default.
        if (parser.isSet(name))
            options.selectorTexts[i] = parser.value(name);
    }
    options.open = parser.isSet(QStringLiteral("open"));
    return options;
}

} // namespace

// Looks for help or version among the raw arguments by exact match only, so "--help=x" or "-hv" is
// not found.
bool asksForHelpOrVersion(int argc, char *argv[])
{
    // Starting at 1 skips the program name.
    for (int i = 1; i < argc; ++i) {
        for (const char *option : {"-h", "--help", "-help", "-?", "--help-all", "-v", "--version"})
            if (std::strcmp(argv[i], option) == 0)
                return true;
    }
    return false;
}

int printHelpOrVersion(const QCoreApplication &app)
{
    QCommandLineParser parser;
    describe(parser);
    // Leniently: a plain QCoreApplication leaves the toolkit's display options in place.
    parser.parse(app.arguments());
    // showVersion and showHelp print and end the process, so help is shown only when version was
    // not asked for.
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    parser.showHelp(0);
}

StartOptions readCommandLine(const QCoreApplication &app)
{
    QCommandLineParser parser;
    describe(parser);
    // process() prints an error and exits on an unknown option or a missing value, and handles
    // help and version itself.
    parser.process(app);
    return startOptions(parser);
}

std::optional<StartOptions> parseCommandLine(const QStringList &arguments, QString &error)
{
    QCommandLineParser parser;
    describe(parser);
    // Unlike process(), parse() neither prints nor exits, so a caller such as a test gets the
    // error text back.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return std::nullopt;
    }
    return startOptions(parser);
}
