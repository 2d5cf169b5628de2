// SPDX-License-Identifier: MIT
#include "open_line.h"

#include "emergency_clear.h"
#include "guardian_client.h"
#include "line_trace.h"

void SystemNets::enterFatalNet(int descriptor)
{
    EmergencyClear::add(descriptor);
}

void SystemNets::leaveFatalNet(int descriptor)
{
    EmergencyClear::remove(descriptor);
}

void SystemNets::guard(int descriptor)
{
    if (m_guardian)
        m_guardian->hold(descriptor);
}

void SystemNets::unguard(int descriptor)
{
    if (m_guardian)
        m_guardian->release(descriptor);
}

namespace {

constexpr OutputLine kOpenOrder[] = {OutputLine::Dtr, OutputLine::Rts, OutputLine::Txd};
// The break first: ftdi_sio keeps it standing through a close, the 8250 clears it.
constexpr OutputLine kCloseOrder[] = {OutputLine::Txd, OutputLine::Dtr, OutputLine::Rts};

} // namespace

OpenLine::OpenLine(std::unique_ptr<LineDevice> device, LineNets &nets)
    : m_device(std::move(device)), m_nets(nets), m_handle(m_device->handle())
{
    // From the moment it is open, whatever ends the program clears its lines.
    if (m_handle >= 0) {
        m_nets.enterFatalNet(m_handle);
        m_nets.guard(m_handle);
    }
}

std::unique_ptr<OpenLine> OpenLine::open(std::unique_ptr<LineDevice> device,
                                         const LineSettings &settings, LineNets &nets, Watch watch,
                                         DeviceStatus &failure, std::string *node)
{
    failure = device->apply(settings);
    if (failure.ok())
        failure = device->open();
    if (node)
        *node = device->node();
    if (!failure.ok())
        return nullptr;
    std::unique_ptr<OpenLine> line(new OpenLine(std::move(device), nets));
    LineDevice &opened = *line->m_device;

    // The kernel raises DTR and RTS as it opens the port; drop them before a relay acts on
    // them. Then make sure the lines can be read at all: a device without modem lines (a
    // pseudo-terminal) would take every switch without switching anything.
    for (const OutputLine output : kOpenOrder) {
        failure = opened.setOutput(output, false);
        if (failure.kind == LineFailure::Unplugged || failure.kind == LineFailure::NoModemLines)
            break;
    }
    if (failure.ok()) {
        bool active = false;
        failure = opened.readInput(InputLine::Dsr, active);
    }
    if (failure.kind == LineFailure::Unplugged || failure.kind == LineFailure::NoModemLines) {
        line->m_gone = failure.kind == LineFailure::Unplugged;
        return nullptr; // closed again as it goes
    }
    failure = {};
    if (watch.onHangUp)
        opened.watchHangUp(std::move(watch.onHangUp));
    if (watch.onInputs)
        opened.watchInputs(std::move(watch.onInputs));
    return line;
}

OpenLine::~OpenLine()
{
    // The watchers first: the input watcher's wait holds the device open in the kernel.
    if (!m_device->stopWatching())
        qCWarning(lcLines, "the input watcher of a device did not end in time: left behind");
    // Every device is let go with its outputs off, whoever closes it: the 8250 drops DTR and
    // RTS and clears the break as it closes, but ftdi_sio keeps a break standing.
    if (!m_gone) {
        for (const OutputLine output : kCloseOrder)
            m_device->setOutput(output, false);
    }
    if (m_handle >= 0) {
        m_nets.leaveFatalNet(m_handle);
        // The guardian lets go before the device closes: it must really close with ours (the
        // exclusive lock and the kernel's last-close behaviour depend on it).
        m_nets.unguard(m_handle);
    }
    m_device->close();
}
