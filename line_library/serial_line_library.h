// SPDX-License-Identifier: MIT
#pragma once

#include "adapter_identity.h"
#include "device_factory.h"
#include "device_map.h"
#include "guardian_client.h"
#include "line_device.h"
#include "open_line.h"
#include "rs232.h"

#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>

// What the line library needs from the system, replaceable in tests.
struct LineLibrarySeams {
    using Clock = std::chrono::steady_clock;

    std::function<std::unique_ptr<LineDevice>(const std::string &device)> makeDevice =
        makeLineDevice;
    std::function<bool(const std::string &device)> deviceExists = lineDeviceExists;
    std::function<Clock::time_point()> now = Clock::now;
    // Who a USB adapter is, and where it is now.
    AdapterDirectory adapters = AdapterDirectory();
    // Given a duplicate of every open device, to clear its lines should the program be killed;
    // none: the outputs are not guarded (and a port notice says so).
    Guardian *guardian = nullptr;
    // The nets every open device joins; none: the system's (the fatal-signal net, the
    // guardian above).
    LineNets *nets = nullptr;
};

// The nine routines over the devices that a DeviceMap names. It keeps each open port until
// CLOSECOM or the end of the program, and never lets a bad port number or a vanished device
// reach the system: outputs then do nothing and inputs read 0. A vanished device is let go at
// once and reopened with its last settings once it is back, looking at most once a second: at
// its path, or, for a USB adapter that came back under another name, wherever that adapter is.
class SerialLineLibrary final : public RS232 {
public:
    using Clock = LineLibrarySeams::Clock;
    static constexpr Clock::duration kReconnectInterval = std::chrono::seconds(1);

    explicit SerialLineLibrary(DeviceMap map, LineLibrarySeams seams = {});
    ~SerialLineLibrary() override;

    // The sixth and seventh arguments (a timeout in ms and a buffer size) concern data
    // transfer; no data moves through this library, so they are accepted and ignored.
    int16_t OPENCOM(int16_t port, int32_t baud, int16_t parity, int16_t dataBits, int16_t stopBits,
                    int16_t timeout, int16_t buffer) override;
    void CLOSECOM(int16_t port) override;

    void DTR(int16_t port, int16_t level) override;
    void RTS(int16_t port, int16_t level) override;
    void TXD(int16_t port, int16_t level) override;

    int16_t DSR(int16_t port) override;
    int16_t CTS(int16_t port) override;
    int16_t DCD(int16_t port) override;
    int16_t RI(int16_t port) override;

    std::string lastOpenError() const override { return m_lastOpen.text; }
    // While an open port's device is unplugged or came back under another name: says so; and,
    // a line each, whether the outputs of every device still held are guarded.
    std::string portNotice(int16_t port) const override;
    bool guarded() const override;
    std::string adapterName(int16_t port) const override;
    std::string adapterIdentity(int16_t port) const override;
    bool deviceGone(int16_t port) const override;
    void watchInputs(std::function<void(int16_t port, unsigned session, const InputSample *inputs)>
                         onInputs) override;

    // The kind of the last failed open, LineFailure::None after a successful one.
    LineFailure lastOpenFailure() const { return m_lastOpen.kind; }

private:
    struct Port {
        std::string device; // as the mapping names it: watched for its return after an unplug
        LineSettings settings;
        std::array<bool, 3> levels{}; // what each output was last given, by OutputLine
        AdapterIdentity identity{};   // of a USB adapter, as it was at the open
        std::string movedTo{};        // where that adapter came back, if not at its path
        std::string node{};           // the node the device last opened was
        // The device open now; none while it is gone (unplugged), until it is back.
        std::unique_ptr<OpenLine> line;
        Clock::time_point nextReconnect{};
        unsigned session = 0; // of the device open now

        bool gone() const { return !line; }
    };
    struct OpenFailure {
        LineFailure kind = LineFailure::None;
        std::string text;
    };

    int16_t openPort(int16_t port, const LineSettings &settings);
    int16_t failOpen(int16_t port, const std::string &device, const std::string &node,
                     const DeviceStatus &status);
    // Opens a device for the port with its settings: the port's line, its outputs off and
    // watched; none, with the failure, when it can't be.
    std::unique_ptr<OpenLine> openDevice(int16_t port, Port &open, const std::string &path,
                                         DeviceStatus &failure);
    void closeDevice(int16_t port, Port &open);
    std::string guardNotice(int16_t number, const Port &open) const;
    // Gives the outputs of an open port the levels they were last given again.
    void restoreLevels(int16_t port, Port &open);
    bool reconnect(int16_t number, Port &port);
    // Where a vanished port's adapter can be opened now; empty while it isn't back.
    std::string whereIsItNow(const Port &port) const;
    void hungUp(int16_t port);
    void inputsOf(int16_t port, unsigned session, const InputSample *inputs,
                  const std::string &why);
    Port *usable(int16_t port);
    void note(int16_t number, Port &port, const DeviceStatus &status);
    void setOutput(int16_t port, OutputLine line, int16_t level);
    int16_t readInput(int16_t port, InputLine line);

    DeviceMap m_map;
    LineLibrarySeams m_seams;
    SystemNets m_systemNets{m_seams.guardian};
    LineNets &m_nets = m_seams.nets ? *m_seams.nets : m_systemNets;
    std::map<int16_t, Port> m_ports;
    OpenFailure m_lastOpen;
    std::function<void(int16_t, unsigned, const InputSample *)> m_onInputs;
    unsigned m_sessions = 0;
};
