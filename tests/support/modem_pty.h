// SPDX-License-Identifier: MIT
#pragma once

#include "serial_port_device.h"

// A pseudo-terminal taken as if it had modem lines: every call goes to the real QSerialPort
// backend, but the lines' failures (ENOTTY) are not reported, so the library keeps it open.
// For tests that need a real descriptor held open: locks, safety nets, the guardian.
class ModemPty final : public LineDevice {
public:
    explicit ModemPty(const std::string &path) : m_port(QString::fromStdString(path)) {}

    DeviceStatus apply(const LineSettings &settings) override { return m_port.apply(settings); }
    DeviceStatus open() override { return m_port.open(); }
    void close() override { m_port.close(); }
    DeviceStatus setOutput(OutputLine line, bool on) override
    {
        m_port.setOutput(line, on);
        return {};
    }
    DeviceStatus readInput(InputLine line, bool &active) override
    {
        m_port.readInput(line, active); // asked of the device all the same
        active = false;
        return {};
    }
    void watchHangUp(std::function<void()> onHangUp) override
    {
        m_port.watchHangUp(std::move(onHangUp));
    }
    std::string node() const override { return m_port.node(); }
    int handle() const override { return m_port.handle(); }

    const SerialPortDevice &device() const { return m_port; }

private:
    SerialPortDevice m_port;
};
