// SPDX-License-Identifier: MIT
// At exit: all three outputs off, then the port closed. With no open port the calls go to
// port 0, which the library takes as a no-op.
#include "line_control.h"

void LineControl::closeDown()
{
    if (m_closing)
        return;
    m_closing = true;
    const auto port = static_cast<int16_t>(m_ComPort);
    m_lines.DTR(port, 0);
    m_lines.RTS(port, 0);
    m_lines.TXD(port, 0);
    m_lines.CLOSECOM(port);
    // What the relays are now, for whoever publishes them.
    if (m_ComPort > 0)
        m_relays = {false, false, false};
}
