// SPDX-License-Identifier: MIT
#pragma once

class QCoreApplication;

// The program's command line, read with QCommandLineParser, beside the toolkit's own options
// (-platform, -style …), which QApplication takes before the program sees them.

// Whether the command line asks only for --help or --version, which need no display: main()
// answers them with a plain QCoreApplication.
bool asksForHelpOrVersion(int argc, char *argv[]);
// Prints the help or the version the command line asks for; returns the exit status.
int printHelpOrVersion(const QCoreApplication &app);

// Reads the command line of the real run; an unknown option ends the program with a message.
void readCommandLine(const QCoreApplication &app);
