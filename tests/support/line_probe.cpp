// SPDX-License-Identifier: MIT
// Opens a port in a process of its own, as the panel would, for tests that need another user or
// another process:
//   line_probe DEVICE
//       opens port 1 on DEVICE through the real line library and prints the kind of failure (a
//       LineFailure number, 0 when it opened) and the reason.
#include "serial_line_library.h"
#include "support/device_maps.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    SerialLineLibrary lines(everyPortIs(argv[1]));
    lines.OPENCOM(1, 9600, 0, 8, 0, 1000, 1);
    std::printf("%d %s\n", int(lines.lastOpenFailure()), lines.lastOpenError().c_str());
    return 0;
}
