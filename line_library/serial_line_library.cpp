#include "serial_line_library.h"

#include <optional>

namespace {

std::string portName(int16_t port)
{
    return "COM" + std::to_string(port);
}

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

constexpr OutputLine kOutputs[] = {OutputLine::Dtr, OutputLine::Rts, OutputLine::Txd};

} // namespace

SerialLineLibrary::SerialLineLibrary(DeviceMap map, LineLibrarySeams seams)
    : m_map(std::move(map)), m_seams(std::move(seams))
{}

SerialLineLibrary::~SerialLineLibrary() = default;

int16_t SerialLineLibrary::OPENCOM(int16_t port, int32_t baud, int16_t parity, int16_t dataBits,
                                   int16_t stopBits, int16_t /*timeout*/, int16_t /*buffer*/)
{
    m_lastOpenError.clear();
    const DeviceLookup target = m_map.lookup(port);
    if (!target.ok())
        return failOpen(portName(port) + ": " + target.error);
    const std::string where = portName(port) + " (" + target.device + "): ";

    const LineSettings settings{baud, parity, dataBits, stopBits};
    if (const auto problem = settingsProblem(settings))
        return failOpen(where + *problem);

    const auto found = m_ports.find(port);
    if (found != m_ports.end() && !found->second.gone) {
        // Already open: new settings, same line levels.
        Port &open = found->second;
        const DeviceStatus status = open.line->apply(settings);
        if (!status.ok()) {
            note(open, status);
            if (!open.gone)
                open.line->apply(open.settings);
            return failOpen(where + status.text);
        }
        open.settings = settings;
        return 1;
    }
    if (found != m_ports.end())
        m_ports.erase(found); // a vanished device starts afresh

    DeviceStatus status;
    std::unique_ptr<LineDevice> line = openDevice(target.device, settings, status);
    if (!line)
        return failOpen(where + status.text);
    m_ports[port] = Port{target.device, std::move(line), settings, false, {}};
    return 1;
}

std::unique_ptr<LineDevice> SerialLineLibrary::openDevice(const std::string &device,
                                                          const LineSettings &settings,
                                                          DeviceStatus &status)
{
    std::unique_ptr<LineDevice> line = m_seams.makeDevice(device);
    status = line->apply(settings);
    if (status.ok())
        status = line->open();
    if (!status.ok())
        return nullptr;
    // The kernel raises DTR and RTS as it opens the port; drop them before a relay acts on
    // them. Best effort: a device without modem lines (a pseudo-terminal) is still usable.
    for (OutputLine output : kOutputs) {
        status = line->setOutput(output, false);
        if (status.kind == DeviceStatus::Gone) {
            line->close();
            return nullptr;
        }
    }
    status = {};
    return line;
}

void SerialLineLibrary::CLOSECOM(int16_t port)
{
    const auto found = m_ports.find(port);
    if (found == m_ports.end())
        return;
    if (!found->second.gone) {
        // The close itself leaves a break standing on some drivers.
        found->second.line->setOutput(OutputLine::Txd, false);
        found->second.line->close();
    }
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

int16_t SerialLineLibrary::failOpen(std::string reason)
{
    m_lastOpenError = std::move(reason);
    return 0;
}

SerialLineLibrary::Port *SerialLineLibrary::usable(int16_t port)
{
    const auto found = m_ports.find(port);
    if (found == m_ports.end())
        return nullptr;
    if (found->second.gone && !reconnect(found->second))
        return nullptr;
    return &found->second;
}

bool SerialLineLibrary::reconnect(Port &port)
{
    const Clock::time_point now = m_seams.now();
    if (now < port.nextReconnect)
        return false;
    port.nextReconnect = now + kReconnectInterval;
    if (!m_seams.deviceExists(port.device))
        return false;
    DeviceStatus status;
    std::unique_ptr<LineDevice> line = openDevice(port.device, port.settings, status);
    if (!line)
        return false;
    port.line = std::move(line);
    port.gone = false;
    return true;
}

void SerialLineLibrary::note(Port &port, const DeviceStatus &status)
{
    if (status.kind != DeviceStatus::Gone)
        return;
    // One failure per unplug, not one per call: let the device go (closing it frees the node
    // for its return) and leave it alone until the next reconnect attempt is due.
    port.gone = true;
    port.line->close();
    port.nextReconnect = m_seams.now() + kReconnectInterval;
}

void SerialLineLibrary::setOutput(int16_t port, OutputLine line, int16_t level)
{
    if (Port *open = usable(port))
        note(*open, open->line->setOutput(line, level != 0));
}

int16_t SerialLineLibrary::readInput(int16_t port, InputLine line)
{
    Port *open = usable(port);
    if (!open)
        return 0;
    bool active = false;
    note(*open, open->line->readInput(line, active));
    return active ? 1 : 0;
}
