// SPDX-License-Identifier: MIT
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

int customBaudRate(int fd); // pty_baud.cpp: kept apart, its kernel header clashes with termios.h

PseudoTerminal::PseudoTerminal()
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0)
        return;
    // Not passed on to a program under test: its copy would keep the pty from hanging up.
    if (::fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || grantpt(master) != 0 ||
        unlockpt(master) != 0) {
        ::close(master);
        return;
    }
    m_master = master;
    m_slavePath = QString::fromLocal8Bit(ptsname(master));
}

PseudoTerminal::~PseudoTerminal()
{
    if (m_master >= 0)
        ::close(m_master);
}

termios PseudoTerminal::settings() const
{
    termios tio{};
    tcgetattr(m_master, &tio);
    return tio;
}

int PseudoTerminal::baudRate() const
{
    return customBaudRate(m_master);
}

void PseudoTerminal::hangUp()
{
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
}
