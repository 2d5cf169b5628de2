// SPDX-License-Identifier: MIT
// A stand-in for the panel in tests that need a second process:
//   line_holder [--guardian PROGRAM [--close]] DEVICE
//       holds port 1 open on DEVICE with DTR, RTS and TXD on, through the real line library,
//       prints "ready <pid> <guardian pid>" and waits to be killed; with --close it then waits
//       for a line on its input, closes the port (CLOSECOM) and prints "closed <pid> <guardian
//       pid>". A pseudo-terminal is
//       taken as if it had modem lines, so that the library keeps it open and the safety nets
//       see a real descriptor.
//   line_holder --probe DEVICE
//       opens port 1 on DEVICE as the panel would, prints the kind of failure (a LineFailure
//       number, 0 when it opened) and the reason.
#include "emergency_clear.h"
#include "guardian_client.h"
#include "serial_line_library.h"
#include "support/modem_pty.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return 2;
    const std::string device = arguments.takeLast().toStdString();
    const DeviceMap map([device](const std::string &) { return device; },
                        DeviceMap::Platform::Other);
    if (arguments.value(0) == "--probe") {
        SerialLineLibrary lines(map);
        lines.OPENCOM(1, 9600, 0, 8, 0, 1000, 1);
        std::printf("%d %s\n", int(lines.lastOpenFailure()), lines.lastOpenError().c_str());
        return 0;
    }

    std::unique_ptr<Guardian> guardian;
    if (arguments.value(0) == "--guardian")
        guardian = std::make_unique<Guardian>(arguments.value(1).toStdString());
    SerialLineLibrary lines(
        map,
        {.makeDevice = [](const std::string &path) { return std::make_unique<ModemPty>(path); },
         .guardian = guardian.get()});
    EmergencyClear::installFatalSignalHandler();
    if (lines.OPENCOM(1, 9600, 0, 8, 0, 1000, 1) == 0) {
        std::fprintf(stderr, "%s\n", lines.lastOpenError().c_str());
        return 1;
    }
    lines.DTR(1, 1);
    lines.RTS(1, 1);
    lines.TXD(1, 1);
    const int guardianPid = guardian ? int(guardian->pid()) : 0;
    std::printf("ready %d %d\n", int(::getpid()), guardianPid);
    std::fflush(stdout);
    if (arguments.contains("--close")) {
        std::getchar();
        lines.CLOSECOM(1);
        std::printf("closed %d %d\n", int(::getpid()), guardianPid);
        std::fflush(stdout);
    }
    for (;;)
        ::pause();
}
