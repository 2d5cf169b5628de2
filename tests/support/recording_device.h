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
    int fakeHandle = -1;           // what handle() says: the nets take only a descriptor
    bool journalsWatching = false; // also "watch hang-up", "watch inputs", "stop watching"
    DeviceStatus outputFailure;    // what every output write returns
    DeviceStatus inputFailure;     // what every input read returns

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
        return outputFailure;
    }
    DeviceStatus readInput(InputLine line, bool &active) override
    {
        static const char *names[] = {"DSR", "CTS", "DCD", "RI"};
        m_journal << QStringLiteral("read %1").arg(names[int(line)]);
        active = false;
        return inputFailure;
    }
    int handle() const override { return fakeHandle; }
    void watchHangUp(std::function<void()> onHangUp) override
    {
        hangUp = std::move(onHangUp);
        if (journalsWatching)
            m_journal << QStringLiteral("watch hang-up");
    }
    void
    watchInputs(std::function<void(const InputSample *, const std::string &why)> onInputs) override
    {
        inputs = std::move(onInputs);
        if (journalsWatching)
            m_journal << QStringLiteral("watch inputs");
    }
    bool stopWatching() override
    {
        if (journalsWatching)
            m_journal << QStringLiteral("stop watching");
        return true;
    }

    std::function<void()> hangUp;
    std::function<void(const InputSample *, const std::string &)> inputs;

private:
    Journal &m_journal;
    bool m_open = false;
};
