// SPDX-License-Identifier: MIT
#pragma once

#include "line_device.h"

// The built-in loopback plug, wired like the usual DB-9 test plug: DTR drives DSR, DCD and RI,
// RTS drives CTS, and TXD drives RXD (which nothing reads).
class LoopbackDevice final : public LineDevice {
public:
    DeviceStatus apply(const LineSettings &) override { return {}; }
    DeviceStatus open() override { return {}; }
    void close() override {}

    DeviceStatus setOutput(OutputLine line, bool on) override;
    DeviceStatus readInput(InputLine line, bool &active) override;

private:
    bool m_dtr = false;
    bool m_rts = false;
    bool m_txd = false;
};
