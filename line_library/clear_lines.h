// SPDX-License-Identifier: MIT
#pragma once

#include <cerrno>
#include <sys/ioctl.h>
#include <termios.h>

// Break off, DTR and RTS off, with plain system calls on a device's descriptor: what is left to
// do for the relays when the program can no longer run its close sequence. Async-signal-safe,
// and needs nothing but the descriptor (the fatal-signal handler, the guardian). Both calls are
// made whatever the first does; returns 0, or the error of the first that failed.
inline int clearLinesNow(int descriptor)
{
    const int savedErrno = errno;
    int failure = ::ioctl(descriptor, TIOCCBRK) == 0 ? 0 : errno;
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(descriptor, TIOCMBIC, &lines) != 0 && !failure)
        failure = errno;
    errno = savedErrno;
    return failure;
}
