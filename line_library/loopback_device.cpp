// SPDX-License-Identifier: MIT
#include "loopback_device.h"

DeviceStatus LoopbackDevice::setOutput(OutputLine line, bool on)
{
    switch (line) {
    case OutputLine::Dtr:
        m_dtr = on;
        break;
    case OutputLine::Rts:
        m_rts = on;
        break;
    case OutputLine::Txd:
        m_txd = on;
        break;
    }
    return {};
}

DeviceStatus LoopbackDevice::readInput(InputLine line, bool &active)
{
    // CTS follows RTS, and DSR, DCD and RI all follow DTR; the stored TXD state is never read
    // back.
    active = line == InputLine::Cts ? m_rts : m_dtr;
    return {};
}
