// A stand-in for the panel in tests that need a second process:
//   line_holder DEVICE         holds port 1 open on DEVICE with DTR, RTS and TXD on, through the
//                              real line library, prints "ready <pid>" and waits to be killed.
//                              A pseudo-terminal is taken as if it had modem lines, so that the
//                              library keeps it open and the safety nets see a real descriptor.
//   line_holder --probe DEVICE opens port 1 on DEVICE as the panel would, prints the kind of
//                              failure (a LineFailure number, 0 when it opened) and the reason.
#include "emergency_clear.h"
#include "serial_line_library.h"
#include "support/modem_pty.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool probe = argc == 3 && std::strcmp(argv[1], "--probe") == 0;
    if (argc != 2 && !probe)
        return 2;
    const std::string device = argv[argc - 1];
    const DeviceMap map([device](const std::string &) { return device; },
                        DeviceMap::Platform::Other);
    if (probe) {
        SerialLineLibrary lines(map);
        lines.OPENCOM(1, 9600, 0, 8, 0, 1000, 1);
        std::printf("%d %s\n", int(lines.lastOpenFailure()), lines.lastOpenError().c_str());
        return 0;
    }

    SerialLineLibrary lines(map, {.makeDevice = [](const std::string &path) {
                                return std::make_unique<ModemPty>(path);
                            }});
    EmergencyClear::installFatalSignalHandler();
    if (lines.OPENCOM(1, 9600, 0, 8, 0, 1000, 1) == 0) {
        std::fprintf(stderr, "%s\n", lines.lastOpenError().c_str());
        return 1;
    }
    lines.DTR(1, 1);
    lines.RTS(1, 1);
    lines.TXD(1, 1);
    std::printf("ready %d\n", int(::getpid()));
    std::fflush(stdout);
    for (;;)
        ::pause();
}
