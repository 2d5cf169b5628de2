// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstring>

namespace {

void describe(QCommandLineParser &parser)
{
    parser.setApplicationDescription(QStringLiteral(
        "Switches three relays on the DTR, RTS and TXD lines of a serial port and shows its "
        "DSR, CTS, DCD and RI inputs.\n"
        "RS232_COM<n> names the device of port n: a path, or \"loopback\"."));
    parser.addHelpOption();
    parser.addVersionOption();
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

void readCommandLine(const QCoreApplication &app)
{
    QCommandLineParser parser;
    describe(parser);
    parser.process(app);
}
