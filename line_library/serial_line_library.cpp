// SPDX-License-Identifier: MIT
#include "serial_line_library.h"

#include "emergency_clear.h"
#include "failure_text.h"
#include "line_trace.h"

#include <algorithm>
#include <optional>

namespace {

// Implements the nine port routines over devices found through a map from port numbers to device
// paths, keeping one Port entry per opened number. OPENCOM checks the lookup and the settings,
// then either reapplies settings to a device already held or opens a fresh OpenLine under a new
// session number. Every output write and input read first passes through usable(), which keeps the
// guardian up and, for a port whose device has gone, tries a rate-limited reconnect. An Unplugged
// status from the calls routed through note() closes the device once but keeps its entry, levels
// and identity, so later calls can reopen it.
std::string portName(int16_t port)
{
    return "COM" + std::to_string(port);
}

// Reports only the first setting out of range, checked as baud, parity, data bits, stop bits: baud
// 0 with parity 9 names the baud alone, and dataBits 4 gives "4 data bits are not supported (5 to
// 8)".
std::optional<std::string> settingsProblem(const LineSettings &s)
{
    if (s.baud <= 0)
        return "baud rate " + std::to_string(s.baud) + " is not supported (above 0)";
    if (s.parity < 0 || s.parity > 4)
        return "parity code " + std::to_string(s.parity) + " is not supported (0 to 4)";
    if (s.dataBits < 5 || s.dataBits > 8)
        return std::to_string(s.dataBits) + " data bits are not supported (5 to 8)";
    if (s.stopBits < 0 || s.stopBits > 2)
        return "stop-bit code " + std::to_string(s.stopBits) + " is not supported (0 to 2)";
    return std::nullopt;
}

// The name tables are indexed by the enum's value (kOutputNames[int(line)]), so their order has to
// follow OutputLine's and InputLine's values.
constexpr OutputLine kOutputs[] = {OutputLine::Dtr, OutputLine::Rts, OutputLine::Txd};
constexpr const char *kOutputNames[] = {"DTR", "RTS", "TXD"};
constexpr const char *kInputNames[] = {"DSR", "CTS", "DCD", "RI"};

} // namespace

SerialLineLibrary::SerialLineLibrary(DeviceMap map, LineLibrarySeams seams)
    : m_map(std::move(map)), m_seams(std::move(seams))
{
    // The trace's category is a function-local static: made now, it outlives the exit handlers
    // registered after this, which may still close ports and trace it.
    lcLines();
}

SerialLineLibrary::~SerialLineLibrary()
{
    // Each device still held is let go as its line's end says: outputs off, out of the nets,
    // closed (a port given up earlier too).
    for (auto &[number, port] : m_ports)
        closeDevice(number, port);
}

// timeout and buffer only reach the trace; on a 0 result the trace appends the text failOpen()
// stored.
int16_t SerialLineLibrary::OPENCOM(int16_t port, int32_t baud, int16_t parity, int16_t dataBits,
                                   int16_t stopBits, int16_t timeout, int16_t buffer)
{
    const int16_t result = openPort(port, {baud, parity, dataBits, stopBits});
    qCDebug(lcLines, "OPENCOM(%d, %d, %d, %d, %d, %d, %d) = %d%s%s", port, baud, parity, dataBits,
            stopBits, timeout, buffer, result, result ? "" : ": ", m_lastOpen.text.c_str());
    return result;
}

int16_t SerialLineLibrary::openPort(int16_t port, const LineSettings &settings)
{
    // Cleared first so that a successful open leaves lastOpenError() empty.
    m_lastOpen = {};
    const DeviceLookup target = m_map.lookup(port);
    if (!target.ok())
        return failOpen(port, {}, {}, {LineFailure::Other, target.error, {}});
    // The settings are checked before any held device is touched, so a refused setting leaves an
    // open port as it was.
    if (const auto problem = settingsProblem(settings))
        return failOpen(port, target.device, {}, {LineFailure::RefusedSetting, *problem, {}});

    const auto found = m_ports.find(port);
    // On a failed apply the port stays open: the old settings are put back and its levels
    // restored, unless note() has just let an unplugged device go, yet 0 is returned.
    if (found != m_ports.end() && !found->second.gone()) {
        // Already open: new settings, same line levels.
        Port &open = found->second;
        const DeviceStatus status = open.line->device().apply(settings);
        if (!status.ok()) {
            note(port, open, status);
            if (!open.gone()) {
                open.line->device().apply(open.settings);
                restoreLevels(port, open);
            }
            return failOpen(port, open.device, open.node, status);
        }
        open.settings = settings;
        // Applying settings can clear the break, so the remembered levels are written again after
        // a successful change.
        restoreLevels(port, open);
        return 1;
    }
    // An entry whose device has gone is dropped, so its levels, movedTo and reconnect time start
    // over with the new open.
    if (found != m_ports.end())
        m_ports.erase(found); // a vanished device starts afresh

    Port opened;
    opened.device = target.device;
    opened.settings = settings;
    DeviceStatus status;
    opened.line = openDevice(port, opened, target.device, status);
    if (!opened.line)
        return failOpen(port, opened.device, opened.node, status);
    // The identity is taken from the mapped path at first open; whereIsItNow() uses it to find the
    // same adapter after a replug.
    opened.identity = m_seams.adapters.identify(opened.device);
    m_ports.insert_or_assign(port, std::move(opened));
    return 1;
}

std::unique_ptr<OpenLine> SerialLineLibrary::openDevice(int16_t port, Port &open,
                                                        const std::string &path,
                                                        DeviceStatus &failure)
{
    // A new session for each device opened, reconnects included; the input callback carries it so
    // inputsOf() can drop reports from an earlier device of the same port.
    const unsigned session = ++m_sessions;
    OpenLine::Watch watch;
    watch.onHangUp = [this, port] { hungUp(port); };
    // Only a listener registered before the open gets an input watcher; a device opened earlier
    // has none until it is opened again.
    if (m_onInputs) {
        watch.onInputs = [this, port, session](const InputSample *inputs, const std::string &why) {
            inputsOf(port, session, inputs, why);
        };
    }
    std::unique_ptr<OpenLine> line = OpenLine::open(m_seams.makeDevice(path), open.settings, m_nets,
                                                    std::move(watch), failure, &open.node);
    if (!line)
        return nullptr;
    // Stored only on success, so a failed reconnect leaves the previous session number.
    open.session = session;
    qCDebug(lcLines, "%s: opened %s", portName(port).c_str(), path.c_str());
    return line;
}

void SerialLineLibrary::watchInputs(
    std::function<void(int16_t port, unsigned session, const InputSample *inputs)> onInputs)
{
    // Takes effect for devices opened after this call only.
    m_onInputs = std::move(onInputs);
}

void SerialLineLibrary::inputsOf(int16_t port, unsigned session, const InputSample *inputs,
                                 const std::string &why)
{
    const auto found = m_ports.find(port);
    if (found == m_ports.end() || found->second.gone() || found->second.session != session)
        return; // a report still on its way from a device let go since
    OpenLine &line = *found->second.line;
    // A null sample means the watcher has ended without events; the notice stays for portNotice()
    // until a later sample clears it, and the listener still gets the nullptr.
    if (!inputs) {
        line.setInputsNotice("inputs read once a second: " + why);
        qCDebug(lcLines, "%s: no input events: %s", portName(port).c_str(), why.c_str());
    } else if (!line.inputsNotice().empty()) {
        line.setInputsNotice({}); // the watcher is back
    }
    m_onInputs(port, session, inputs);
}

void SerialLineLibrary::hungUp(int16_t port)
{
    // Let go at once, so that the kernel can give the returning adapter its old name back.
    const auto found = m_ports.find(port);
    // Goes through note() like a failing call, so a hang-up and a failed write end the device the
    // same way.
    if (found != m_ports.end() && !found->second.gone())
        note(port, found->second, {LineFailure::Unplugged, {}, {}});
}

void SerialLineLibrary::closeDevice(int16_t port, Port &open)
{
    if (open.gone())
        return;
    // Resetting the line runs OpenLine's close sequence: watchers stopped, outputs off unless
    // lost, out of the nets, closed.
    open.line.reset();
    qCDebug(lcLines, "%s: closed %s", portName(port).c_str(), open.device.c_str());
}

void SerialLineLibrary::CLOSECOM(int16_t port)
{
    qCDebug(lcLines, "CLOSECOM(%d)", port);
    const auto found = m_ports.find(port);
    if (found == m_ports.end())
        return;
    closeDevice(port, found->second);
    // Unlike note(), closing also drops the entry, so a later open starts without levels or
    // identity; an unknown port is ignored.
    m_ports.erase(found);
}

void SerialLineLibrary::DTR(int16_t port, int16_t level)
{
    setOutput(port, OutputLine::Dtr, level);
}

void SerialLineLibrary::RTS(int16_t port, int16_t level)
{
    setOutput(port, OutputLine::Rts, level);
}

void SerialLineLibrary::TXD(int16_t port, int16_t level)
{
    setOutput(port, OutputLine::Txd, level);
}

int16_t SerialLineLibrary::DSR(int16_t port)
{
    return readInput(port, InputLine::Dsr);
}

int16_t SerialLineLibrary::CTS(int16_t port)
{
    return readInput(port, InputLine::Cts);
}

int16_t SerialLineLibrary::DCD(int16_t port)
{
    return readInput(port, InputLine::Dcd);
}

int16_t SerialLineLibrary::RI(int16_t port)
{
    return readInput(port, InputLine::Ri);
}

// Joins the non-empty lines with newlines: the asked port's unplug or inputs notice, its new name
// if it moved, then a guard line for every held entry, other ports included.
std::string SerialLineLibrary::portNotice(int16_t port) const
{
    std::string notice;
    const auto add = [&notice](const std::string &line) {
        if (!line.empty())
            notice += (notice.empty() ? "" : "\n") + line;
    };
    if (const auto found = m_ports.find(port); found != m_ports.end()) {
        const Port &open = found->second;
        if (open.gone())
            add(failureText(port, open.device, open.node,
                            {LineFailure::Unplugged, {}, "the device was unplugged"}));
        else if (!open.line->inputsNotice().empty())
            add(failureText(port, open.device, open.node,
                            {LineFailure::None, {}, open.line->inputsNotice()}));
        if (!open.gone() && !open.movedTo.empty())
            add(failureText(port, open.device + ", now " + open.movedTo, {},
                            {LineFailure::None, {}, "the adapter came back under another name"}));
    }
    // Whether each device still held is guarded, the port in use and any given up earlier.
    for (const auto &[number, open] : m_ports)
        add(guardNotice(number, open));
    return notice;
}

// Nothing for a gone device or a negative handle; the loopback plug is named as needing no guard
// before the handle is looked at.
std::string SerialLineLibrary::guardNotice(int16_t number, const Port &open) const
{
    if (open.gone())
        return {};
    if (DeviceMap::isLoopback(open.device))
        return failureText(number, open.device, {},
                           {LineFailure::None, {}, "the loopback plug needs no guarding"});
    const int handle = open.line->handle();
    if (handle < 0)
        return {};
    if (m_seams.guardian && m_seams.guardian->guards(handle))
        return failureText(number, open.device, open.node,
                           {LineFailure::None,
                            {},
                            "its outputs are guarded: should this program be killed, its "
                            "guardian switches them off"});
    return failureText(number, open.device, open.node,
                       {LineFailure::None,
                        {},
                        "its outputs are not guarded: if this program is killed, the break on "
                        "TXD may stay on"});
}

// Serial number and USB port are appended only when known; an entry without a known identity gives
// an empty name.
std::string SerialLineLibrary::adapterName(int16_t port) const
{
    const auto found = m_ports.find(port);
    if (found == m_ports.end() || !found->second.identity.known())
        return {};
    const AdapterIdentity &adapter = found->second.identity;
    std::string name = "USB " + adapter.vendor + ":" + adapter.product;
    if (!adapter.serial.empty())
        name += ", serial " + adapter.serial;
    if (!adapter.usbPort.empty())
        name += ", at " + adapter.usbPort;
    return name;
}

// With no serial number the USB port stands in, giving the form vendor:product followed by "at"
// and the USB port.
std::string SerialLineLibrary::adapterIdentity(int16_t port) const
{
    const auto found = m_ports.find(port);
    if (found == m_ports.end() || !found->second.identity.known())
        return {};
    const AdapterIdentity &adapter = found->second.identity;
    // As sameAdapter() tells them apart: the serial number, or where there is none the socket.
    return adapter.vendor + ":" + adapter.product + " " +
           (adapter.serial.empty() ? "at " + adapter.usbPort : adapter.serial);
}

bool SerialLineLibrary::deviceGone(int16_t port) const
{
    const auto found = m_ports.find(port);
    return found != m_ports.end() && found->second.gone();
}

// A gone entry counts as handle -1 and so passes, as does an empty map; otherwise a guardian must
// exist and guard that handle.
bool SerialLineLibrary::guarded() const
{
    return std::all_of(m_ports.begin(), m_ports.end(), [this](const auto &entry) {
        const Port &open = entry.second;
        const int handle = open.gone() ? -1 : open.line->handle();
        return handle < 0 || (m_seams.guardian && m_seams.guardian->guards(handle));
    });
}

// Keeps the failure's kind and a readable text for lastOpenError(); always returns 0.
int16_t SerialLineLibrary::failOpen(int16_t port, const std::string &device,
                                    const std::string &node, const DeviceStatus &status)
{
    m_lastOpen = {status.kind, failureText(port, device, node, status)};
    return 0;
}

SerialLineLibrary::Port *SerialLineLibrary::usable(int16_t port)
{
    // Kept up on every output and input call, even for a port that isn't open.
    if (m_seams.guardian)
        m_seams.guardian->keepUp();
    const auto found = m_ports.find(port);
    if (found == m_ports.end())
        return nullptr;
    // A gone port is usable only if reconnect() reopens it now; otherwise the caller writes
    // nothing and reads 0.
    if (found->second.gone() && !reconnect(port, found->second))
        return nullptr;
    return &found->second;
}

bool SerialLineLibrary::reconnect(int16_t number, Port &port)
{
    const Clock::time_point now = m_seams.now();
    if (now < port.nextReconnect)
        return false;
    // Pushed forward before the attempt, so a failed attempt at time t waits until t plus
    // kReconnectInterval.
    port.nextReconnect = now + kReconnectInterval;
    const std::string path = whereIsItNow(port);
    if (path.empty())
        return false;
    DeviceStatus failure;
    port.line = openDevice(number, port, path, failure);
    if (!port.line)
        return false;
    // Cleared when the adapter is back under its old name, so the moved notice disappears.
    port.movedTo = path == port.device ? std::string() : path;
    return true;
}

std::string SerialLineLibrary::whereIsItNow(const Port &port) const
{
    const bool there = m_seams.deviceExists(port.device);
    // Without a known identity only the old path is trusted, and only while it exists.
    if (!port.identity.known())
        return there ? port.device : std::string();
    // Never another adapter that took the old name; the same one under any name. Only sysfs
    // is read to find it: no other port is opened or enumerated.
    if (there && port.identity.sameAdapter(m_seams.adapters.identify(port.device)))
        return port.device;
    return m_seams.adapters.find(port.identity);
}

void SerialLineLibrary::note(int16_t number, Port &port, const DeviceStatus &status)
{
    // Statuses other than Unplugged are ignored here, and a device already let go is not let go
    // twice.
    if (status.kind != LineFailure::Unplugged || port.gone())
        return;
    // One failure per unplug, not one per call: let the device go (closing it frees the node
    // for its return) and leave it alone until the next reconnect attempt is due.
    port.line->lose();
    closeDevice(number, port);
    port.nextReconnect = m_seams.now() + kReconnectInterval;
}

void SerialLineLibrary::restoreLevels(int16_t port, Port &open)
{
    // UART drivers clear the break (and some touch more) when the line settings change.
    for (OutputLine output : kOutputs) {
        // Stops at the first write that found the device gone; the remaining levels are left for a
        // later restore.
        if (open.gone())
            return;
        note(port, open, open.line->device().setOutput(output, open.levels[size_t(output)]));
    }
}

void SerialLineLibrary::setOutput(int16_t port, OutputLine line, int16_t level)
{
    qCDebug(lcLines, "%s(%d, %d)", kOutputNames[int(line)], port, level);
    if (Port *open = usable(port)) {
        // Remembered before the write, so restoreLevels() can reapply the wish even if this write
        // finds the device unplugged.
        open->levels[size_t(line)] = level != 0;
        note(port, *open, open->line->device().setOutput(line, level != 0));
    }
}

int16_t SerialLineLibrary::readInput(int16_t port, InputLine line)
{
    // Stays 0 when the port is unknown, gone without a reconnect, or the read fails, since active
    // is then never set.
    int16_t result = 0;
    if (Port *open = usable(port)) {
        // The tick's reads catch a change that fell between two of the watcher's waits.
        if (line == InputLine::Dsr)
            open->line->device().recheckInputs();
        bool active = false;
        if (!open->gone())
            note(port, *open, open->line->device().readInput(line, active));
        result = active ? 1 : 0;
    }
    qCDebug(lcLines, "%s(%d) = %d", kInputNames[int(line)], port, result);
    return result;
}
