// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstring>

namespace {

// The selectors' options, in the order of Selector.
struct SelectorOption {
    const char *name;
    const char *about;
};
constexpr SelectorOption kSelectorOptions[] = {
    {"port", "The port selector's starting text, e.g. \"2 COM2\"."},
    {"baud", "The baud rate selector's starting text, e.g. \"9600\"."},
    {"parity", "The parity selector's starting text, e.g. \"2 even\"."},
    {"data-bits", "The data bits selector's starting text, e.g. \"7 bits\"."},
    {"stop-bits", "The stop bits selector's starting text, e.g. \"2 stop2\"."},
    {"buffer", "The buffer selector's starting text, e.g. \"100 bufer\"."},
};

void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Switches three relays on the DTR, RTS and TXD lines of a serial port and shows its "
        "DSR, CTS, DCD and RI inputs.\n"
        "RS232_COM<n> names the device of port n: a path, or \"loopback\"."));
    parser.addHelpOption();
    parser.addVersionOption();
    for (const SelectorOption &option : kSelectorOptions)
        parser.addOption({QString::fromLatin1(option.name), QString::fromLatin1(option.about),
                          QStringLiteral("text")});
    parser.addOption({QStringLiteral("open"),
                      QStringLiteral("Press \"Otevřít COM\" once, as soon as the window shows.")});
}

StartOptions startOptions(const QCommandLineParser &parser)
{
    StartOptions options;
    for (size_t i = 0; i < std::size(kSelectorOptions); ++i) {
        const QString name = QString::fromLatin1(kSelectorOptions[i].name);
        if (parser.isSet(name))
            options.selectorTexts[i] = parser.value(name);
    }
    options.open = parser.isSet(QStringLiteral("open"));
    return options;
}

} // namespace

bool asksForHelpOrVersion(int argc, char *argv[])
{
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
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    parser.showHelp(0);
}

StartOptions readCommandLine(const QCoreApplication &app)
{
    QCommandLineParser parser;
    describe(parser);
    parser.process(app);
    return startOptions(parser);
}

std::optional<StartOptions> parseCommandLine(const QStringList &arguments, QString &error)
{
    QCommandLineParser parser;
    describe(parser);
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return std::nullopt;
    }
    return startOptions(parser);
}
