// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Why a device call failed, decided where the system's answer is read and nowhere else.
enum class LineFailure {
    None,
    Missing,        // no device at that path (an adapter not plugged in, a typing slip)
    NoPermission,   // the user may not open it
    InUse,          // another program (or another port of this one) holds it
    StaleLock,      // a lock file left by a program that has ended, which this user can't remove
    NotASerialPort, // a directory, a regular file, /dev/null …
    NoModemLines,   // a terminal without modem control lines (a pseudo-terminal)
    RefusedSetting, // the device won't take these line settings
    Unplugged,      // the device went away while open
    Other,
};

// How a device call went: the kind, the system's words, and what else can be told (who holds
// the device, which lock file is in the way).
struct DeviceStatus {
    LineFailure kind = LineFailure::None;
    std::string words;
    std::string detail;

    bool ok() const { return kind == LineFailure::None; }
};
