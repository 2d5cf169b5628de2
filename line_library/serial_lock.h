// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Who holds a serial device by the lock file that QSerialPort and the other serial programs
// take for it (UUCP style, "LCK..<name>" in the first usable lock directory).
struct LockHolder {
    std::string lockFile; // empty when there is no lock file for the device
    long pid = 0;         // the process the lock file names, 0 when unknown
    std::string program;  // that process's name, when it runs and can be looked up
    bool stale = false;   // the lock file names a process that no longer runs
};

LockHolder findLockHolder(const std::string &node);
