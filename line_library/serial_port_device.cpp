// SPDX-License-Identifier: MIT
#include "serial_port_device.h"

#include "serial_lock.h"

#include <QSocketNotifier>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string systemWords(int error)
{
    return std::strerror(error);
}

bool isCharacterDevice(const QString &path)
{
    struct stat info {};
    return ::stat(path.toLocal8Bit().constData(), &info) == 0 && S_ISCHR(info.st_mode);
}

DeviceStatus inUse(const LockHolder &holder)
{
    if (holder.stale)
        return {LineFailure::StaleLock,
                {},
                "locked by a stale lock file, " + holder.lockFile + ", which can't be removed"};
    if (!holder.program.empty())
        return {LineFailure::InUse,
                {},
                "in use by " + holder.program + " (process " + std::to_string(holder.pid) + ")"};
    if (holder.pid > 0)
        return {LineFailure::InUse, {}, "in use by process " + std::to_string(holder.pid)};
    return {LineFailure::InUse, {}, "in use by another program"};
}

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

} // namespace

SerialPortDevice::SerialPortDevice(const QString &name) : m_name(name)
{
    m_port.setPortName(name);
}

SerialPortDevice::~SerialPortDevice() = default;

DeviceStatus SerialPortDevice::apply(const LineSettings &settings)
{
    m_port.clearError();
    // No flow control: RTS is a relay output here, not the port's to drive.
    const bool succeeded = m_port.setBaudRate(settings.baud) &&
                           m_port.setDataBits(QSerialPort::DataBits(settings.dataBits)) &&
                           m_port.setParity(parityFor(settings.parity)) &&
                           m_port.setStopBits(stopBitsFor(settings.stopBits)) &&
                           m_port.setFlowControl(QSerialPort::NoFlowControl);
    return status(succeeded, Operation::Apply);
}

DeviceStatus SerialPortDevice::open()
{
    m_port.clearError();
    // Every alias of a device opens the node behind it, so that all of them share its one
    // lock file: two panels can't then drive one adapter under two names (root ignores the
    // kernel's exclusive flag), and a long alias doesn't make a lock file name too long.
    const QString wanted =
        m_name.contains(QLatin1Char('/')) ? m_name : QLatin1String("/dev/") + m_name;
    char resolved[PATH_MAX];
    if (!::realpath(wanted.toLocal8Bit().constData(), resolved)) {
        const int error = errno;
        m_node = wanted;
        const LineFailure kind = error == ENOENT || error == ENOTDIR ? LineFailure::Missing
                                 : error == EACCES                   ? LineFailure::NoPermission
                                                                     : LineFailure::Other;
        return {kind, systemWords(error), {}};
    }
    m_node = QString::fromLocal8Bit(resolved);
    m_port.setPortName(m_node);
    return status(m_port.open(QIODevice::WriteOnly), Operation::Open);
}

void SerialPortDevice::close()
{
    if (m_hangUp)
        m_hangUp->setEnabled(false);
    m_port.close();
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
    m_port.clearError();
    switch (line) {
    case OutputLine::Dtr:
        return status(m_port.setDataTerminalReady(on), Operation::Lines);
    case OutputLine::Rts:
        return status(m_port.setRequestToSend(on), Operation::Lines);
    case OutputLine::Txd:
        break;
    }
    // TXD as a plain output: the break condition holds it at the positive ("on") level.
    return status(m_port.setBreakEnabled(on), Operation::Lines);
}

DeviceStatus SerialPortDevice::readInput(InputLine line, bool &active)
{
    m_port.clearError();
    const QSerialPort::PinoutSignals lines = m_port.pinoutSignals();
    const DeviceStatus result = status(m_port.error() == QSerialPort::NoError, Operation::Lines);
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

DeviceStatus SerialPortDevice::status(bool succeeded, Operation operation) const
{
    return succeeded ? DeviceStatus{} : failure(operation);
}

// The one place where QSerialPort's answer becomes a kind of failure.
DeviceStatus SerialPortDevice::failure(Operation operation) const
{
    const std::string words = m_port.errorString().toStdString();
    const QSerialPort::SerialPortError error = m_port.error();
    // ResourceError is what QSerialPort reports once the device has gone away (EIO, EBADF).
    if (error == QSerialPort::ResourceError && operation != Operation::Open)
        return {LineFailure::Unplugged, words, "the device was unplugged"};
    switch (operation) {
    case Operation::Apply:
        return {LineFailure::RefusedSetting, words, "the device refused these settings"};
    case Operation::Lines:
        // ENOTTY or EINVAL: a terminal without modem control lines.
        if (error == QSerialPort::UnsupportedOperationError)
            return {LineFailure::NoModemLines, words,
                    "this device has no modem control lines, so no relay can be switched"};
        return {LineFailure::Other, words, {}};
    case Operation::Open:
        break;
    }
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return {LineFailure::Missing, words, {}};
    case QSerialPort::PermissionError:
        // The same error for a device the user may not open and for one that is locked or
        // held exclusively (EBUSY) by another program; only the former fails this test.
        if (::access(m_node.toLocal8Bit().constData(), R_OK | W_OK) != 0 && errno == EACCES)
            return {LineFailure::NoPermission, words, {}};
        // QSerialPort's words here speak of permissions and would send the user astray.
        return inUse(findLockHolder(m_node.toStdString()));
    case QSerialPort::OpenError:
        return {LineFailure::InUse, words, {}};
    default:
        break;
    }
    if (error == QSerialPort::UnsupportedOperationError || !isCharacterDevice(m_node))
        return {LineFailure::NotASerialPort, words, "not a serial port"};
    return {LineFailure::Other, words, {}};
}
