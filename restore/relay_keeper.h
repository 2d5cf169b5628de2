// SPDX-License-Identifier: MIT
#pragma once

#include "restore_decision.h"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>

// Where a record is kept, as the keeper sees it: the runtime record in place at once (a tmpfs
// that never hangs), the durable one handed to a writer off the caller's thread.
class RecordStore {
public:
    virtual ~RecordStore() = default;
    // The text kept; none when there is none or it can't be read (error set), or when what
    // stands there is no plain record (notPlain set).
    virtual std::optional<std::string> read(int &error, bool &notPlain) = 0;
    // In place now (runtime) or handed over (durable): 0, or the errno of what failed.
    virtual int write(const std::string &text) = 0;
    virtual int remove() = 0;
    virtual int setAside() = 0;
};

// The relays kept across a restart, for the service (--restore): what each relay named was
// last told, by any hand, kept as it is told (never what an older disk holds), with the device
// it was told on.
//
// Within a boot the runtime record holds it: written at every change and, as a heartbeat, at
// every tick, so that its age at the next start is the time the service was down, whatever
// ended it. The durable record (--restore-across-boots only) is written at every change and at
// a stop, never at a tick. Nothing is written before the first open has decided what comes
// back, except that a command before then speaks for its relay at once (it is never brought
// back over that command, even if this start dies before the port opens). A restore stays
// unconfirmed, and a run that dies then brings nothing back at its next start, until it has
// lived a minute, a command has spoken for the relay, or the run ends cleanly.
class RelayKeeper {
public:
    using Clocks = std::function<ClockReading()>;

    // durable: none without --restore-across-boots.
    RelayKeeper(RestoreAsked asked, RelayTiming timing, Clocks clocks, RecordStore &runtime,
                RecordStore *durable);

    // At start: the records as they are. Nothing is written.
    void load();
    // What a relay is told now: by a command that was taken (any door, any rule), or by
    // itself (its longest on-time over, the interlock). A command for a relay brought back
    // confirms the restore.
    void told(Relay relay, bool on, bool byCommand);
    // At the first successful open: what comes back on. The caller switches those on.
    RestoreDecision atFirstOpen(const DeviceIdentity &device);
    bool decided() const { return m_decided; }
    // At every tick after the decision: the heartbeat, with what each on relay has left of its
    // longest on-time (0 for none).
    void tick(const std::array<int64_t, 3> &onTimeLeftMs);
    // At a clean stop, after the outputs went off: dated now, the restore confirmed.
    void atStop(const std::array<int64_t, 3> &onTimeLeftMs);
    // Whether a restore of this start waits to be confirmed.
    bool restoreUnconfirmed() const { return m_state.unconfirmedRestoreMs >= 0; }

    // The errno of the last runtime write that failed, once (0: none since asked).
    int takeFailure() { return std::exchange(m_failure, 0); }
    // What was set aside as it could not be used, once (empty: nothing).
    std::string takeSetAside() { return std::exchange(m_setAside, {}); }

private:
    void keep(bool heartbeatOnly);
    void writeRuntime(const std::string &text);

    RestoreAsked m_asked;
    RelayTiming m_timing;
    Clocks m_clocks;
    RecordStore &m_runtime;
    RecordStore *m_durable;
    std::optional<std::string> m_runtimeText; // as loaded
    std::optional<std::string> m_durableText;
    bool m_decided = false;
    KeptState m_state;                // after the decision: what is kept now
    std::array<bool, 3> m_restored{}; // what the decision brought back
    int m_failure = 0;
    std::string m_setAside;
};
