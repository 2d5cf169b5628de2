// SPDX-License-Identifier: MIT
#pragma once

#include "line_failure.h"
#include "serial_lock.h"

#include <QSerialPort>

// What is known where a device call failed: the step, the errno of the system call that failed
// (0 where only the toolkit's answer is known), the toolkit's answer, the lock file.
struct FailureFacts {
    enum class Step {
        Resolve, // following the name to the device node
        Lock,    // reading the device's lock file before the open
        Open,
        Apply, // line settings
        Lines, // a modem line
    };

    Step step = Step::Open;
    int error = 0;
    QSerialPort::SerialPortError toolkitError = QSerialPort::NoError;
    std::string words; // the system's or the toolkit's words
    LockCheck lock;
};

// The one place where a failure becomes a kind, with what else can be told beside it.
DeviceStatus classifyFailure(const FailureFacts &facts);
