// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <termios.h>

// A pseudo-terminal made for a test: the library opens its slave end as if it were a serial
// port, and the test reads back through the master end what the library set.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool isValid() const { return m_master >= 0; }
    QString slavePath() const { return m_slavePath; }

    // The slave's line settings; termios calls on the master act on the slave.
    termios settings() const;
    // The output baud rate, custom rates included.
    int baudRate() const;
    // Closes the master end: the slave hangs up, as a serial device does when it is unplugged.
    void hangUp();

private:
    int m_master = -1;
    QString m_slavePath;
};
