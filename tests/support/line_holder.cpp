// A stand-in for the panel in tests that kill it: holds port 1 open on the device named on the
// command line with DTR, RTS and TXD on, through the real line library, and waits to be killed.
// A pseudo-terminal has no modem lines; it is taken as if it had, so that the library keeps it
// open and the safety nets see a real descriptor. Prints "ready <pid>" once the lines are on.
#include "emergency_clear.h"
#include "serial_line_library.h"
#include "serial_port_device.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

namespace {

class ModemPty final : public LineDevice {
public:
    explicit ModemPty(const std::string &path) : m_port(QString::fromStdString(path)) {}

    DeviceStatus apply(const LineSettings &settings) override { return m_port.apply(settings); }
    DeviceStatus open() override { return m_port.open(); }
    void close() override { m_port.close(); }
    DeviceStatus setOutput(OutputLine line, bool on) override
    {
        m_port.setOutput(line, on);
        return {};
    }
    DeviceStatus readInput(InputLine, bool &active) override
    {
        active = false;
        return {};
    }
    int handle() const override { return m_port.handle(); }

private:
    SerialPortDevice m_port;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    const std::string device = argv[1];
    SerialLineLibrary lines(
        DeviceMap([device](const std::string &) { return device; }, DeviceMap::Platform::Other),
        {.makeDevice = [](const std::string &path) { return std::make_unique<ModemPty>(path); }});
    EmergencyClear::installFatalSignalHandler();
    if (lines.OPENCOM(1, 9600, 0, 8, 0, 1000, 1) == 0) {
        std::fprintf(stderr, "%s\n", lines.lastOpenError().c_str());
        return 1;
    }
    lines.DTR(1, 1);
    lines.RTS(1, 1);
    lines.TXD(1, 1);
    std::printf("ready %d\n", int(::getpid()));
    std::fflush(stdout);
    for (;;)
        ::pause();
}
