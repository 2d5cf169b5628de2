// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// A serial device's lock file as the serial programs take it (UUCP style, "LCK..<name>" in the
// first writable lock directory, the one QSerialPort uses too), read in any of its usual forms:
// an ASCII PID right-aligned in ten columns, a bare ASCII PID, or the toolkit's own (PID,
// program and host on three lines). The first line holds the PID in each.
struct LockHolder {
    std::string lockFile; // empty when there is no lock file for the device
    long pid = 0;         // the process the lock file names, 0 when it names none
    bool alive = false;   // that process runs (it may be another user's)
    std::string program;  // its name, when it runs and can be looked up
};

struct LockCheck {
    std::string directory;   // the lock directory, empty when none is writable
    std::string directories; // the ones looked at, for a message
    LockHolder holder;
};

LockCheck readSerialLock(const std::string &node);
