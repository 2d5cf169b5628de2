// SPDX-License-Identifier: MIT
#pragma once

#include "journal.h"
#include "line_device.h"

// A device that writes every call made on it into a journal ("apply 9600 8N1", "open",
// "DTR off", "TXD on", "read DSR", "close"). Like a real UART driver, it can clear the break
// whenever settings are applied to it while it is open.
class RecordingDevice final : public LineDevice {
public:
    explicit RecordingDevice(Journal &journal) : m_journal(journal) {}

    bool clearsBreakOnApply = false;
    bool txd = false;

    DeviceStatus apply(const LineSettings &s) override
    {
        static const char parity[] = "NOEMS";
        m_journal << QStringLiteral("apply %1 %2%3%4")
                         .arg(s.baud)
                         .arg(s.dataBits)
                         .arg(QChar(parity[s.parity]))
                         .arg(s.stopBits == 0   ? "1"
                              : s.stopBits == 1 ? "1.5"
                                                : "2");
        if (m_open && clearsBreakOnApply)
            txd = false;
        return {};
    }
    DeviceStatus open() override
    {
        m_journal << QStringLiteral("open");
        m_open = true;
        return {};
    }
    void close() override
    {
        m_journal << QStringLiteral("close");
        m_open = false;
    }
    DeviceStatus setOutput(OutputLine line, bool on) override
    {
        static const char *names[] = {"DTR", "RTS", "TXD"};
        m_journal << QStringLiteral("%1 %2").arg(names[int(line)], on ? "on" : "off");
        if (line == OutputLine::Txd)
            txd = on;
        return {};
    }
    DeviceStatus readInput(InputLine line, bool &active) override
    {
        static const char *names[] = {"DSR", "CTS", "DCD", "RI"};
        m_journal << QStringLiteral("read %1").arg(names[int(line)]);
        active = false;
        return {};
    }

private:
    Journal &m_journal;
    bool m_open = false;
};
