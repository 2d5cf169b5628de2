// SPDX-License-Identifier: MIT
// The shipped program for the benchmarks, with one difference: a pseudo-terminal is taken as if
// it had modem lines (the shipped program refuses one), so that the runner can watch the
// program's device calls on a pty of its own. Nothing else changes.
#include "panel_main.h"
#include "support/modem_pty.h"

int main(int argc, char *argv[])
{
    return runPanel(argc, argv, {.makeDevice = [](const std::string &device) {
                        if (device.rfind("/dev/pts/", 0) == 0)
                            return std::unique_ptr<LineDevice>(std::make_unique<ModemPty>(device));
                        return makeLineDevice(device);
                    }});
}
