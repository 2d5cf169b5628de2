// SPDX-License-Identifier: MIT
#pragma once

#include "relay.h"

#include <array>
#include <string>

// The six selectors, in the order the open attempt reads them.
enum class Selector { Port, BaudRate, Parity, DataBits, StopBits, Buffer };
// What the six selectors show when the window opens, by Selector: the panel as designed.
inline constexpr std::array<const char *, 6> kStartingSelectorTexts = {
    "1 COM1", "1200", "0 no parity", "8 bits ", "0 stop1", "1 buffer"};

// The four input indicators: DSR, CTS, DCD and RI (the power supply).
enum class Indicator { Dsr, Cts, Dcd, Ri };

// What the line control logic may read and write of the window, and nothing more.
class Controls {
public:
    virtual ~Controls() = default;

    // The selector's current text, typed or picked, in UTF-8.
    virtual std::string selectorText(Selector selector) const = 0;
    // 0 unchecked; any other value counts as on.
    virtual int switchState(Relay relay) const = 0;
    // Checks or unchecks a switch as a person would: for a command of a remote door, and where
    // the relays' rules end what a switch asked for (a pulse over, the interlock).
    virtual void setSwitchState(Relay relay, int state) = 0;

    // The status caption, and why, when it reports a failure (empty otherwise).
    virtual void setStatus(const std::string &caption, const std::string &reason) = 0;
    virtual void setStateText(Relay relay, const std::string &text) = 0;
    // 0 unchecked, 1 checked.
    virtual void setIndicator(Indicator indicator, int state) = 0;
};
