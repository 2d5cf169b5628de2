// SPDX-License-Identifier: MIT
#pragma once

#include "line_device.h"
#include "line_nets.h"

#include <functional>
#include <memory>
#include <string>

// One open device, and everything that belongs to it while it is open: its descriptor, its
// place in the fatal-signal net and the guardian's hold, the watchers of its hang-up and its
// inputs, and whether it has gone. Made only by a successful open; an unplug, a close or a
// reconnect destroys it. The order of the safety steps lives here, once:
// - open: the device opened (the kernel raises DTR and RTS), into the fatal net, held by the
//   guardian, every output off, its modem lines read once (a device without them is no port
//   for relays), then its hang-up and its inputs watched;
// - close: the watchers stopped, every output off (not on a device that has gone), out of the
//   fatal net, let go by the guardian, then the device closed.
class OpenLine {
public:
    struct Watch {
        std::function<void()> onHangUp; // from the event loop, as soon as the device goes
        // The inputs as the driver counts them, from the event loop; none, with why, when the
        // tick reads them instead. Empty: not watched.
        std::function<void(const InputSample *, const std::string &why)> onInputs;
    };

    // Opens the device with these settings; none, with the failure, when it can't be (then
    // nothing of it is left open or held). node: the device node it opened, or tried to.
    static std::unique_ptr<OpenLine> open(std::unique_ptr<LineDevice> device,
                                          const LineSettings &settings, LineNets &nets, Watch watch,
                                          DeviceStatus &failure, std::string *node = nullptr);
    ~OpenLine();
    OpenLine(const OpenLine &) = delete;
    OpenLine &operator=(const OpenLine &) = delete;

    LineDevice &device() { return *m_device; }
    const LineDevice &device() const { return *m_device; }
    int handle() const { return m_handle; }
    // The device went away (unplugged): from now on nothing is written to it, also as it goes.
    void lose() { m_gone = true; }

    // What the tick reads instead of the watcher, and why; empty while the watcher reports.
    const std::string &inputsNotice() const { return m_inputsNotice; }
    void setInputsNotice(std::string text) { m_inputsNotice = std::move(text); }

private:
    OpenLine(std::unique_ptr<LineDevice> device, LineNets &nets);

    std::unique_ptr<LineDevice> m_device;
    LineNets &m_nets;
    int m_handle = -1;
    bool m_gone = false;
    std::string m_inputsNotice;
};
