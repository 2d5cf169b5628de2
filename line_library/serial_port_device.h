// SPDX-License-Identifier: MIT
#pragma once

#include "failure_kind.h"
#include "line_device.h"
#include "modem_watcher.h"

#include <QSerialPort>

#include <memory>

class QSocketNotifier;

// A real serial port through QSerialPort. It is opened write-only: no data moves, and a
// write-only port has no read notifier, which misbehaves in Qt 6.4 when an adapter is unplugged.
// The name it is given may be an alias (a /dev/serial/by-id link) or a bare name ("ttyUSB0"):
// it opens the device node behind it.
class SerialPortDevice final : public LineDevice {
public:
    explicit SerialPortDevice(const QString &name);
    ~SerialPortDevice() override;

    DeviceStatus apply(const LineSettings &settings) override;
    DeviceStatus open() override;
    void close() override;

    DeviceStatus setOutput(OutputLine line, bool on) override;
    DeviceStatus readInput(InputLine line, bool &active) override;
    void watchHangUp(std::function<void()> onHangUp) override;
    void
    watchInputs(std::function<void(const InputSample *, const std::string &why)> onInputs) override;
    void recheckInputs() override;
    bool stopWatching() override;
    std::string node() const override;
    int handle() const override;

    // What was asked of the port: tests read it back where the device itself can't tell
    // (a pseudo-terminal forces 8 data bits and no parity whatever it is given).
    const QSerialPort &port() const { return m_port; }

private:
    void begin();
    // How a call went: the failure, classified from what is known right after it.
    DeviceStatus status(bool succeeded, FailureFacts::Step step, const LockCheck &lock = {}) const;
    DeviceStatus systemFailure(FailureFacts::Step step, int error) const;
    void checkHangUp();
    void startWatcher();

    QString m_name;
    QString m_node;
    QSerialPort m_port;
    std::function<void()> m_onHangUp;
    std::unique_ptr<QSocketNotifier> m_hangUp;
    std::function<void(const InputSample *, const std::string &)> m_onInputs;
    unsigned m_watches = 0;    // each start of the watcher, so that a late report is known
    bool m_watchAgain = false; // it ended on a failed call: started again at the next recheck
    // Last, so that it ends before the port closes, however the device goes.
    ModemWatcher m_watcher;
};
