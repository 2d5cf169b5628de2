// SPDX-License-Identifier: MIT
#include "serial_port_device.h"

#include "driver_traits.h"
#include "failure_kind.h"
#include "line_gate.h"
#include "serial_lock.h"

#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

QSerialPort::Parity parityFor(int16_t code)
{
    switch (code) {
    case 1:
        return QSerialPort::OddParity;
    case 2:
        return QSerialPort::EvenParity;
    case 3:
        return QSerialPort::MarkParity;
    case 4:
        return QSerialPort::SpaceParity;
    default:
        return QSerialPort::NoParity;
    }
}

QSerialPort::StopBits stopBitsFor(int16_t code)
{
    switch (code) {
    case 1:
#ifdef Q_OS_WIN
        return QSerialPort::OneAndHalfStop;
#else
        // POSIX has no one-and-a-half: two it is, and with 5 data bits the UART makes 1.5 of it.
        return QSerialPort::TwoStop;
#endif
    case 2:
        return QSerialPort::TwoStop;
    default:
        return QSerialPort::OneStop;
    }
}

QSerialPort::PinoutSignal signalFor(InputLine line)
{
    switch (line) {
    case InputLine::Dsr:
        return QSerialPort::DataSetReadySignal;
    case InputLine::Cts:
        return QSerialPort::ClearToSendSignal;
    case InputLine::Dcd:
        return QSerialPort::DataCarrierDetectSignal;
    case InputLine::Ri:
        break;
    }
    return QSerialPort::RingIndicatorSignal;
}

// What a write refused by the closed gate returns: the fatal-signal net has the lines now.
DeviceStatus gateClosed()
{
    return {LineFailure::Other, "the program is ending: its lines are the safety net's", {}};
}

} // namespace

SerialPortDevice::SerialPortDevice(const QString &name) : m_name(name)
{
    m_port.setPortName(name);
}

SerialPortDevice::~SerialPortDevice() = default;

DeviceStatus SerialPortDevice::apply(const LineSettings &settings)
{
    // A settings change makes UART drivers touch the lines (they clear the break).
    const LineGate::Pass pass;
    if (!pass)
        return gateClosed();
    begin();
    // No flow control: RTS is a relay output here, not the port's to drive.
    const bool succeeded = m_port.setBaudRate(settings.baud) &&
                           m_port.setDataBits(QSerialPort::DataBits(settings.dataBits)) &&
                           m_port.setParity(parityFor(settings.parity)) &&
                           m_port.setStopBits(stopBitsFor(settings.stopBits)) &&
                           m_port.setFlowControl(QSerialPort::NoFlowControl);
    return status(succeeded, FailureFacts::Step::Apply);
}

DeviceStatus SerialPortDevice::open()
{
    // Every alias of a device opens the node behind it, so that all of them share its one
    // lock file: two panels can't then drive one adapter under two names (root ignores the
    // kernel's exclusive flag), and a long alias doesn't make a lock file name too long.
    const QString wanted =
        m_name.contains(QLatin1Char('/')) ? m_name : QLatin1String("/dev/") + m_name;
    char resolved[PATH_MAX];
    if (!::realpath(wanted.toLocal8Bit().constData(), resolved)) {
        m_node = wanted;
        return systemFailure(FailureFacts::Step::Resolve, errno);
    }
    m_node = QString::fromLocal8Bit(resolved);
    m_port.setPortName(m_node);

    // Another program's lock, in whatever form it was written, is honoured and left alone: the
    // toolkit would take a lock it can't read for a stale one and write its own over it.
    FailureFacts facts;
    facts.step = FailureFacts::Step::Lock;
    facts.lock = readSerialLock(m_node.toStdString());
    if (facts.lock.directory.empty() || facts.lock.holder.alive)
        return classifyFailure(facts);

    // The kernel raises DTR and RTS as it opens the device.
    const LineGate::Pass pass;
    if (!pass)
        return gateClosed();
    // Should the open fail, the lock as it was before the toolkit tried tells why (a stale one
    // it could not remove).
    begin();
    return status(m_port.open(QIODevice::WriteOnly), FailureFacts::Step::Open, facts.lock);
}

void SerialPortDevice::close()
{
    // The watcher's wait holds the device open in the kernel: it ends first.
    stopWatching();
    m_port.close();
}

bool SerialPortDevice::stopWatching()
{
    if (m_hangUp)
        m_hangUp->setEnabled(false);
    m_watchAgain = false;
    ++m_watches; // a report still on its way is from a watcher gone
    return m_watcher.stop();
}

void SerialPortDevice::watchHangUp(std::function<void()> onHangUp)
{
    m_onHangUp = std::move(onHangUp);
    if (!m_port.isOpen())
        return;
    // A hung-up tty reports itself readable, and so does one with input waiting: this device
    // never reads, so the notifier is switched off at once and only switched on again once the
    // input is discarded. Qt's own read notifier keeps firing on a hung-up tty.
    m_hangUp = std::make_unique<QSocketNotifier>(m_port.handle(), QSocketNotifier::Read);
    QObject::connect(m_hangUp.get(), &QSocketNotifier::activated, m_hangUp.get(),
                     [this] { checkHangUp(); });
}

void SerialPortDevice::watchInputs(
    std::function<void(const InputSample *, const std::string &why)> onInputs)
{
    m_onInputs = std::move(onInputs);
    startWatcher();
}

void SerialPortDevice::startWatcher()
{
    m_watcher.stop();
    m_watchAgain = false;
    if (!m_port.isOpen() || !m_onInputs)
        return;
    const unsigned watch = ++m_watches;
    // Reports cross to the event loop; any still on their way when the device goes, or from a
    // watcher since replaced, are dropped.
    auto report = [this, watch](const InputSample *sample, const ModemWatcher::End &end) {
        std::optional<InputSample> copy;
        if (sample)
            copy = *sample;
        QMetaObject::invokeMethod(
            &m_port,
            [this, watch, copy, end] {
                if (watch != m_watches)
                    return;
                if (copy)
                    return m_onInputs(&*copy, {});
                if (end.hungUp)
                    return; // the hang-up's own notice lets the device go
                // A driver without the calls stays read at the tick; a call that failed this
                // time (a USB control transfer, say) is tried again at the next.
                m_watchAgain = !end.noEvents;
                m_onInputs(nullptr, end.noEvents ? std::string("the driver has no change events")
                                                 : end.why + "; watching again from the next tick");
            },
            Qt::QueuedConnection);
    };
    // How this driver counts: from sysfs, whatever the device is called.
    const DriverTraits traits = driverTraits(m_node.toStdString());
    InputSample first;
    first.ringCountsEnds = traits.ringCountsEnds;
    first.countsLagMs = traits.countsLagMs;
    ModemWatcher::End end;
    if (m_watcher.start(int(m_port.handle()), report, first, end))
        report(&first, {});
    else
        report(nullptr, end);
}

void SerialPortDevice::recheckInputs()
{
    if (m_watchAgain)
        startWatcher();
    else
        m_watcher.recheck();
}

void SerialPortDevice::checkHangUp()
{
    m_hangUp->setEnabled(false);
    pollfd state{int(m_port.handle()), POLLOUT, 0};
    const bool hungUp = ::poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLERR));
    if (!hungUp) {
        if (::tcflush(state.fd, TCIFLUSH) == 0)
            m_hangUp->setEnabled(true);
        return;
    }
    if (m_onHangUp)
        m_onHangUp();
}

DeviceStatus SerialPortDevice::setOutput(OutputLine line, bool on)
{
    const LineGate::Pass pass;
    if (!pass)
        return gateClosed();
    begin();
    switch (line) {
    case OutputLine::Dtr:
        return status(m_port.setDataTerminalReady(on), FailureFacts::Step::Lines);
    case OutputLine::Rts:
        return status(m_port.setRequestToSend(on), FailureFacts::Step::Lines);
    case OutputLine::Txd:
        break;
    }
    // TXD as a plain output: the break condition holds it at the positive ("on") level.
    return status(m_port.setBreakEnabled(on), FailureFacts::Step::Lines);
}

DeviceStatus SerialPortDevice::readInput(InputLine line, bool &active)
{
    begin();
    const QSerialPort::PinoutSignals lines = m_port.pinoutSignals();
    const DeviceStatus result =
        status(m_port.error() == QSerialPort::NoError, FailureFacts::Step::Lines);
    active = result.ok() && lines.testFlag(signalFor(line));
    return result;
}

int SerialPortDevice::handle() const
{
    return m_port.isOpen() ? int(m_port.handle()) : -1;
}

std::string SerialPortDevice::node() const
{
    return m_node == m_name ? std::string() : m_node.toStdString();
}

void SerialPortDevice::begin()
{
    // Whatever errno holds after a failed call is that call's: nothing older.
    m_port.clearError();
    errno = 0;
}

DeviceStatus SerialPortDevice::status(bool succeeded, FailureFacts::Step step,
                                      const LockCheck &lock) const
{
    if (succeeded)
        return {};
    const int error = errno;
    FailureFacts facts;
    facts.step = step;
    facts.error = error;
    facts.toolkitError = m_port.error();
    facts.words = error ? std::strerror(error) : m_port.errorString().toStdString();
    facts.lock = lock;
    return classifyFailure(facts);
}

DeviceStatus SerialPortDevice::systemFailure(FailureFacts::Step step, int error) const
{
    FailureFacts facts;
    facts.step = step;
    facts.error = error;
    facts.words = std::strerror(error);
    return classifyFailure(facts);
}
