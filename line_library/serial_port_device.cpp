#include "serial_port_device.h"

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

} // namespace

SerialPortDevice::SerialPortDevice(const QString &path)
{
    m_port.setPortName(path);
}

DeviceStatus SerialPortDevice::apply(const LineSettings &settings)
{
    m_port.clearError();
    // No flow control: RTS is a relay output here, not the port's to drive.
    const bool succeeded = m_port.setBaudRate(settings.baud) &&
                           m_port.setDataBits(QSerialPort::DataBits(settings.dataBits)) &&
                           m_port.setParity(parityFor(settings.parity)) &&
                           m_port.setStopBits(stopBitsFor(settings.stopBits)) &&
                           m_port.setFlowControl(QSerialPort::NoFlowControl);
    return status(succeeded);
}

DeviceStatus SerialPortDevice::open()
{
    m_port.clearError();
    return status(m_port.open(QIODevice::WriteOnly));
}

void SerialPortDevice::close()
{
    m_port.close();
}

DeviceStatus SerialPortDevice::setOutput(OutputLine line, bool on)
{
    m_port.clearError();
    switch (line) {
    case OutputLine::Dtr:
        return status(m_port.setDataTerminalReady(on));
    case OutputLine::Rts:
        return status(m_port.setRequestToSend(on));
    case OutputLine::Txd:
        break;
    }
    // TXD as a plain output: the break condition holds it at the positive ("on") level.
    return status(m_port.setBreakEnabled(on));
}

DeviceStatus SerialPortDevice::readInput(InputLine line, bool &active)
{
    m_port.clearError();
    const QSerialPort::PinoutSignals lines = m_port.pinoutSignals();
    const DeviceStatus result = status(m_port.error() == QSerialPort::NoError);
    active = result.ok() && lines.testFlag(signalFor(line));
    return result;
}

int SerialPortDevice::handle() const
{
    return m_port.isOpen() ? int(m_port.handle()) : -1;
}

DeviceStatus SerialPortDevice::status(bool succeeded) const
{
    if (succeeded)
        return {};
    // ResourceError is what QSerialPort reports once the device has gone away (EIO, EBADF).
    const auto kind =
        m_port.error() == QSerialPort::ResourceError ? DeviceStatus::Gone : DeviceStatus::Failed;
    return {kind, m_port.errorString().toStdString()};
}
