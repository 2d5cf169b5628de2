// SPDX-License-Identifier: MIT
#pragma once

#include "input_sample.h"
#include "line_failure.h"

#include <cstdint>
#include <functional>
#include <string>

// Line settings as the routines receive them, already checked for range.
struct LineSettings {
    int32_t baud = 9600;
    int16_t parity = 0;   // 0 none, 1 odd, 2 even, 3 mark, 4 space
    int16_t dataBits = 8; // 5 to 8
    int16_t stopBits = 0; // 0 one, 1 one and a half, 2 two

    bool operator==(const LineSettings &) const = default;
};

enum class OutputLine { Dtr, Rts, Txd };
enum class InputLine { Dsr, Cts, Dcd, Ri };

// One device behind a port number: the real serial port or the loopback plug.
class LineDevice {
public:
    virtual ~LineDevice() = default;

    // Settings given before open() are applied by it; after it, at once.
    virtual DeviceStatus apply(const LineSettings &settings) = 0;
    virtual DeviceStatus open() = 0;
    virtual void close() = 0;

    virtual DeviceStatus setOutput(OutputLine line, bool on) = 0;
    // Sets active to whether the line is active; leaves it false on failure.
    virtual DeviceStatus readInput(InputLine line, bool &active) = 0;

    // Calls onHangUp, from the event loop, as soon as the open device goes away (an adapter
    // unplugged), rather than at the next call that fails; a device that can't tell never calls.
    virtual void watchHangUp(std::function<void()> onHangUp) { (void)onHangUp; }

    // Calls onInputs, from the event loop, with the open device's inputs as its driver counts
    // them: at once, then at each change, from a watcher off the event loop that ends as the
    // device closes or goes away; with nullptr and why when the tick must read them instead
    // (the driver has no change events, or a call failed). A device whose inputs change only as
    // its outputs are written (the loopback plug) never calls it.
    virtual void
    watchInputs(std::function<void(const InputSample *, const std::string &why)> onInputs)
    {
        (void)onInputs;
    }
    // Reports the inputs again if they changed unseen (see ModemWatcher::recheck); a watcher
    // that ended on a failed call is started again.
    virtual void recheckInputs() {}
    // Stops watching the hang-up and the inputs, before the device closes; false when a
    // watcher had to be left behind.
    virtual bool stopWatching() { return true; }

    // The device node this device opens, when it differs from the name it was given (an alias
    // resolved to the node behind it, a bare name completed); empty otherwise.
    virtual std::string node() const { return {}; }

    // The open device's file descriptor, for the safety nets that act outside the event loop
    // (a fatal signal); -1 when there is none.
    virtual int handle() const { return -1; }
};
