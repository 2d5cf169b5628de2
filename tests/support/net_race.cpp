// SPDX-License-Identifier: MIT
// A tick at full speed on the main thread, and a fatal signal taken by another thread: the race
// the fatal-signal net must win. Run under the modem shim, which logs every write.
//   net_race DEVICE abort|overflow|fatal DELAY_US
//       opens port 1 on DEVICE through the real line library with the net installed, then
//       switches DTR, RTS and TXD on over and over, never off. Meanwhile another thread (with an
//       alternate signal stack, as the program's own threads have) waits DELAY_US once the
//       writing has begun, then sends itself SIGABRT with tgkill, overflows its stack, or says
//       a fatal message through the program's log (which aborts).
#include "emergency_clear.h"
#include "event_log.h"
#include "serial_line_library.h"
#include "support/device_maps.h"

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

std::atomic<bool> s_writing = false;

// Deeper than any thread's stack, on purpose; the volatile frame keeps it from being folded.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
int overflow(int depth)
{
    volatile char frame[4096];
    frame[0] = char(depth);
    return overflow(depth + 1) + frame[0];
}
#pragma GCC diagnostic pop

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    const std::string mode = argv[2];
    const long delayUs = std::atol(argv[3]);
    // Hundreds of runs: no core files.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);

    EmergencyClear::installFatalSignalHandler();
    EventLog::setProgram("net_race");
    SerialLineLibrary lines(everyPortIs(argv[1]));
    if (!lines.OPENCOM(1, 9600, 0, 8, 0, 1000, 1))
        return 3;

    std::thread other([mode, delayUs] {
        if (!EmergencyClear::giveThreadAlternateStack())
            std::_Exit(4);
        while (!s_writing)
            std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        if (mode == "abort")
            ::syscall(SYS_tgkill, ::getpid(), ::gettid(), SIGABRT);
        else if (mode == "fatal")
            qFatal("a fatal message on another thread");
        else
            overflow(0);
    });
    other.detach();
    for (;;) {
        lines.DTR(1, 1);
        lines.RTS(1, 1);
        lines.TXD(1, 1);
        s_writing = true;
    }
}
