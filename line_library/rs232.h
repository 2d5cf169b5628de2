// SPDX-License-Identifier: MIT
#pragma once

#include "input_sample.h"

#include <cstdint>
#include <functional>
#include <string>

// The serial line library as the panel sees it: nine routines, each addressing a port by a
// small number. The widths are part of the contract: callers convert before they call.
class RS232 {
public:
    virtual ~RS232() = default;

    // Nonzero when the port is open with these settings, 0 when it could not be opened.
    virtual int16_t OPENCOM(int16_t port, int32_t baud, int16_t parity, int16_t dataBits,
                            int16_t stopBits, int16_t timeout, int16_t buffer) = 0;
    virtual void CLOSECOM(int16_t port) = 0;

    // Outputs: any nonzero level switches the line on.
    virtual void DTR(int16_t port, int16_t level) = 0;
    virtual void RTS(int16_t port, int16_t level) = 0;
    virtual void TXD(int16_t port, int16_t level) = 0;

    // Inputs: exactly 1 while the line is active.
    virtual int16_t DSR(int16_t port) = 0;
    virtual int16_t CTS(int16_t port) = 0;
    virtual int16_t DCD(int16_t port) = 0;
    virtual int16_t RI(int16_t port) = 0;

    // Why the last OPENCOM failed, in words for a person; empty after a successful one.
    virtual std::string lastOpenError() const = 0;
    // What a person should know about an open port's device right now (it was unplugged, it
    // came back under another name …); empty while there is nothing to tell.
    virtual std::string portNotice(int16_t port) const = 0;
    // Whether every device still held is safe should the program be killed (its guardian holds
    // it, or it needs no guarding).
    virtual bool guarded() const { return true; }
    // Which USB adapter an open port's device is ("USB 0403:6001, serial A50285BI, at 1-1.2"),
    // empty when it isn't one or can't be told.
    virtual std::string adapterName(int16_t port) const
    {
        (void)port;
        return {};
    }
    // Who an open port's USB adapter is, as one stable word (vendor:product and its serial
    // number, or where it has none its USB port): the same adapter gives the same word,
    // whatever its device's name. Empty when it isn't one or can't be told.
    virtual std::string adapterIdentity(int16_t port) const
    {
        (void)port;
        return {};
    }
    // Calls onInputs, from the event loop, with an open port's inputs as its driver counts them:
    // as the device opens (each device opened, after a replug too, a session of its own), then
    // at each change; with nullptr when the driver has no change events, whose inputs are then
    // read at the tick only (and the port's notice says so). A library whose inputs change only
    // with its outputs (the loopback plug, a fake) never calls it.
    virtual void watchInputs(
        std::function<void(int16_t port, unsigned session, const InputSample *inputs)> onInputs)
    {
        (void)onInputs;
    }
    // Whether an open port's device has gone (an adapter unplugged) and not come back yet.
    virtual bool deviceGone(int16_t port) const
    {
        (void)port;
        return false;
    }
};
