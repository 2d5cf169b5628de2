// SPDX-License-Identifier: MIT
#include "relay_keeper.h"

#include <cstring>
#include <utility>

namespace {

// A record read from a store, and what stood there if it was no record.
std::optional<std::string> readFrom(RecordStore &store, std::string &problem)
{
    int error = 0;
    bool notPlain = false;
    std::optional<std::string> text = store.read(error, notPlain);
    if (notPlain) {
        store.setAside();
        problem = "what stood at the kept state's name is no plain file: set aside";
    } else if (error) {
        problem = "the kept state can't be read: " + std::string(std::strerror(error));
    }
    return text;
}

} // namespace

RelayKeeper::RelayKeeper(RestoreAsked asked, RelayTiming timing, Clocks clocks,
                         RecordStore &runtime, RecordStore *durable)
    : m_asked(asked), m_timing(timing), m_clocks(std::move(clocks)), m_runtime(runtime),
      m_durable(durable)
{}

void RelayKeeper::load()
{
    m_runtimeText = readFrom(m_runtime, m_setAside);
    if (m_durable)
        m_durableText = readFrom(*m_durable, m_setAside);
}

void RelayKeeper::told(Relay relay, bool on, bool byCommand)
{
    const size_t i = indexOf(relay);
    if (!m_asked.relays[i] || m_timing.momentary(relay))
        return; // never kept, never written
    if (!m_decided) {
        // Before the port opened: this command, not the kept state, speaks for the relay. Each
        // record says so at once, keeping its times, so that a start that dies before the open
        // doesn't bring it back either. A durable record from before a reboot is copied to the
        // runtime record with it: that one is written at once, where the durable one may still
        // be on its way to a disk when this start dies.
        if (on)
            return;
        const auto withOff = [i](const std::optional<std::string> &text) {
            std::string why;
            std::optional<KeptState> kept;
            if (text)
                kept = KeptState::fromText(*text, why);
            if (!kept || !kept->relays[i].value_or(false))
                return std::optional<KeptState>();
            kept->relays[i] = false;
            return kept;
        };
        std::optional<KeptState> runtime = withOff(m_runtimeText);
        const std::optional<KeptState> durable = withOff(m_durableText);
        if (!m_runtimeText && durable && durable->bootId != m_clocks().bootId)
            runtime = durable;
        if (runtime) {
            m_runtimeText = runtime->text();
            writeRuntime(*m_runtimeText);
        }
        if (durable && m_durable) {
            m_durableText = durable->text();
            m_durable->write(*m_durableText);
        }
        return;
    }
    // A command for a relay brought back confirms the restore: its state is the user's again.
    const bool confirmed =
        byCommand && m_restored[i] && std::exchange(m_state.unconfirmedRestoreMs, -1) >= 0;
    if (m_state.relays[i] == on && !confirmed)
        return;
    m_state.relays[i] = on;
    keep(false);
}

RestoreDecision RelayKeeper::atFirstOpen(const DeviceIdentity &device)
{
    RestoreFacts facts{m_runtimeText, m_durableText, m_clocks(), device};
    RestoreDecision decision = decideRestore(m_asked, m_timing, facts);
    if (decision.setAsideRuntime) {
        m_runtime.setAside();
        m_runtimeText.reset();
    }
    if (decision.setAsideDurable && m_durable) {
        m_durable->setAside();
        m_durableText.reset();
    }
    m_decided = true;
    // From now on the record is this run's: what comes back, and what commands told.
    m_state = {};
    m_state.device = device.device;
    m_state.adapter = device.adapter;
    for (size_t i = 0; i < 3; ++i) {
        if (!m_asked.relays[i] || m_timing.pulseMs[i] > 0)
            continue;
        m_state.relays[i] = decision.on[i];
        m_state.onTimeLeftMs[i] = decision.onTimeLeftMs[i];
    }
    m_restored = decision.on;
    if (decision.on[0] || decision.on[1] || decision.on[2])
        m_state.unconfirmedRestoreMs = facts.now.bootMs;
    keep(false);
    return decision;
}

void RelayKeeper::tick(const std::array<int64_t, 3> &onTimeLeftMs)
{
    if (!m_decided)
        return; // the kept state ages while the port isn't open
    m_state.onTimeLeftMs = onTimeLeftMs;
    const ClockReading now = m_clocks();
    bool changed = false;
    if (m_state.unconfirmedRestoreMs >= 0 &&
        now.bootMs - m_state.unconfirmedRestoreMs >= kRestoreConfirmedAfterMs) {
        m_state.unconfirmedRestoreMs = -1;
        changed = true;
    }
    keep(!changed);
}

void RelayKeeper::atStop(const std::array<int64_t, 3> &onTimeLeftMs)
{
    if (!m_decided)
        return;
    m_state.onTimeLeftMs = onTimeLeftMs;
    // A clean end is no crash: the next start may restore again.
    m_state.unconfirmedRestoreMs = -1;
    keep(false);
}

void RelayKeeper::keep(bool heartbeatOnly)
{
    const ClockReading now = m_clocks();
    m_state.bootId = now.bootId;
    m_state.bootMs = now.bootMs;
    m_state.wallMs = now.wallMs;
    for (size_t i = 0; i < 3; ++i) {
        if (!m_state.relays[i].value_or(false))
            m_state.onTimeLeftMs[i] = 0;
    }
    const std::string text = m_state.text();
    writeRuntime(text);
    // The disk only for what changed: a heartbeat every second would wear a flash card out.
    if (m_durable && !heartbeatOnly)
        m_durable->write(text);
}

void RelayKeeper::writeRuntime(const std::string &text)
{
    const int error = m_runtime.write(text);
    if (!error)
        return;
    // Nothing older may stand in its place: an older "on" brought back over an OFF is the
    // one thing a restore must never do.
    m_runtime.remove();
    m_failure = error;
}
