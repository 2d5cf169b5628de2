// SPDX-License-Identifier: MIT
#pragma once

#include <sys/ioctl.h>
#include <termios.h>

// Break off, DTR and RTS off, with plain system calls on a device's descriptor: what is left to
// do for the relays when the program can no longer run its close sequence. Async-signal-safe,
// and needs nothing but the descriptor (the fatal-signal handler, the guardian).
inline void clearLinesNow(int descriptor)
{
    ::ioctl(descriptor, TIOCCBRK);
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(descriptor, TIOCMBIC, &lines);
}
