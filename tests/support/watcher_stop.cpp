// SPDX-License-Identifier: MIT
// Opens port 1 on a pty the modem shim gives change events, so that its input watcher waits in
// TIOCMIWAIT, then closes it: the close must end the watcher's wait, however the program's
// signals stand. Prints "closed" once CLOSECOM has returned.
//   watcher_stop DEVICE blocked|ignored
//       blocked: the wake signal blocked in the thread that makes the watcher (every thread it
//                starts inherits that);
//       ignored: the wake signal ignored by some other part of the program, once it waits.
#include "serial_line_library.h"
#include "support/device_maps.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const bool ignored = std::strcmp(argv[2], "ignored") == 0;
    if (!ignored) {
        sigset_t wake;
        sigemptyset(&wake);
        sigaddset(&wake, SIGRTMIN + 4);
        ::pthread_sigmask(SIG_BLOCK, &wake, nullptr);
    }
    SerialLineLibrary lines(everyPortIs(argv[1]));
    lines.watchInputs([](int16_t, unsigned, const InputSample *) {});
    if (!lines.OPENCOM(1, 9600, 0, 8, 0, 1000, 1))
        return 3;
    if (ignored)
        std::signal(SIGRTMIN + 4, SIG_IGN);
    const timespec settle{0, 200'000'000}; // into its wait
    ::nanosleep(&settle, nullptr);
    lines.CLOSECOM(1);
    std::puts("closed");
    return 0;
}
