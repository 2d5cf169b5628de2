// SPDX-License-Identifier: MIT
#pragma once

// The one way through which this process writes to a serial device's lines (opening one
// included: the kernel raises DTR and RTS as it opens). The fatal-signal net closes it before
// its own writes and waits for the writes already in flight, so that no thread of the process
// can switch a line on again after the net has switched it off. A signal may run the net on
// any thread, beside a tick still writing on another.
namespace LineGate {

// Lets one write through while the gate is open; false once it is closed, and the write must
// not be made. Every true is paired with a leave(): use Pass.
bool enter();
void leave();

class Pass {
public:
    Pass() : m_through(enter()) {}
    ~Pass()
    {
        if (m_through)
            leave();
    }
    Pass(const Pass &) = delete;
    Pass &operator=(const Pass &) = delete;
    explicit operator bool() const { return m_through; }

private:
    bool m_through;
};

// Async-signal-safe. Closes the gate for good, then waits until no other thread is inside it,
// or until the bound runs out (a write hung in a driver must not keep the net from its own).
void closeAndDrain();

bool isClosed();

} // namespace LineGate
