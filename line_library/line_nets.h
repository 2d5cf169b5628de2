// SPDX-License-Identifier: MIT
#pragma once

class Guardian;

// The safety nets an open device's descriptor joins while it is open: the fatal-signal net's
// table (which clears its lines from a signal handler) and the guardian (which clears them
// should the program be killed). The system's by default; a test records the order instead.
class LineNets {
public:
    virtual ~LineNets() = default;
    virtual void enterFatalNet(int descriptor) = 0;
    virtual void leaveFatalNet(int descriptor) = 0;
    virtual void guard(int descriptor) = 0;
    // Returns once the guardian no longer holds it.
    virtual void unguard(int descriptor) = 0;
};

// The process's own nets: EmergencyClear's table and the guardian, if there is one.
class SystemNets final : public LineNets {
public:
    explicit SystemNets(Guardian *guardian) : m_guardian(guardian) {}
    void enterFatalNet(int descriptor) override;
    void leaveFatalNet(int descriptor) override;
    void guard(int descriptor) override;
    void unguard(int descriptor) override;

private:
    Guardian *m_guardian;
};
