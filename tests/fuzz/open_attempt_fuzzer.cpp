// SPDX-License-Identifier: MIT
// Arbitrary bytes as the six selector texts (NUL separates them), run through "Otevřít COM"
// with a library that only counts and records. After every input the attempt must have kept
// its promises, whatever the texts were.
#include "line_control.h"
#include "setting_value.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Prints which invariant failed and then aborts, so the fuzzer records the input that caused it as
// a crash.
[[noreturn]] void broken(const char *invariant)
{
    std::fprintf(stderr, "broken invariant: %s\n", invariant);
    std::abort();
}

void require(bool holds, const char *invariant)
{
    if (!holds)
        broken(invariant);
}

// A library that opens nothing: OPENCOM answers with result and stores its seven arguments as
// doubles, so they can be compared directly with settingValue's results. Every other routine only
// bumps otherCalls, which the checks require to stay zero after an open.
struct CountingLines final : RS232 {
    int16_t result = 1;
    int opens = 0;
    int otherCalls = 0;
    // The OPENCOM arguments in call order: port, baud, parity, data bits, stop bits, timeout,
    // buffer.
    std::array<double, 7> args{};

    int16_t OPENCOM(int16_t port, int32_t baud, int16_t parity, int16_t dataBits, int16_t stopBits,
                    int16_t timeout, int16_t buffer) override
    {
        ++opens;
        args = {double(port),     double(baud),    double(parity), double(dataBits),
                double(stopBits), double(timeout), double(buffer)};
        return result;
    }
    void CLOSECOM(int16_t) override { ++otherCalls; }
    void DTR(int16_t, int16_t) override { ++otherCalls; }
    void RTS(int16_t, int16_t) override { ++otherCalls; }
    void TXD(int16_t, int16_t) override { ++otherCalls; }
    int16_t DSR(int16_t) override { return ++otherCalls, 0; }
    int16_t CTS(int16_t) override { return ++otherCalls, 0; }
    int16_t DCD(int16_t) override { return ++otherCalls, 0; }
    int16_t RI(int16_t) override { return ++otherCalls, 0; }
    std::string lastOpenError() const override { return "refused"; }
    std::string portNotice(int16_t) const override { return {}; }
};

// Controls that take the six selector texts from the input and count status writes, so a status
// written twice or not at all is caught.
struct TextControls final : Controls {
    std::array<std::string, 6> texts;
    std::string status = "NOT OPEN";
    int statusWrites = 0;

    std::string selectorText(Selector s) const override { return texts[size_t(s)]; }
    int switchState(Relay) const override { return 0; }
    void setSwitchState(Relay, int) override {}
    void setStatus(const std::string &caption, const std::string &) override
    {
        status = caption;
        ++statusWrites;
    }
    void setStateText(Relay, const std::string &) override {}
    void setIndicator(Indicator, int) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    CountingLines lines;
    TextControls controls;
    // The first byte picks what the library answers: 0, 1 or a negative success.
    if (size > 0) {
        // Byte 3 gives 0 (refused), byte 4 gives 1, and byte 5 (5 % 3 == 2) gives -5. Any nonzero
        // answer counts as success in the checks below.
        lines.result = int16_t(data[0] % 3 == 0 ? 0 : data[0] % 3 == 1 ? 1 : -data[0]);
        ++data;
        --size;
    }
    std::string_view rest(reinterpret_cast<const char *>(data), size);
    // Each text runs up to the next NUL, and texts past the end of the input stay empty. For
    // example, the remaining bytes "1\09600" give texts[0] = "1", texts[1] = "9600" and four empty
    // texts.
    for (std::string &text : controls.texts) {
        const size_t end = rest.find('\0');
        text = std::string(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }

    LineControl logic(lines, controls);
    logic.openPort();

    require(lines.opens <= 1, "at most one OPENCOM per press");
    require(lines.otherCalls == 0, "an open calls nothing but OPENCOM");
    require(logic.ComPort() >= 0 && logic.ComPort() <= 7, "ComPort within 0..7");
    require(controls.statusWrites == 1, "the status is written once");
    require(controls.status == LineControl::kComOpen || controls.status == LineControl::kComError,
            "status is COM OPEN or COM CHYBA");
    // Success means one OPENCOM and any nonzero answer, so a negative result must also end in COM
    // OPEN.
    require((controls.status == LineControl::kComOpen) == (lines.opens == 1 && lines.result != 0),
            "COM OPEN exactly when the library said yes");
    require(controls.status == LineControl::kComOpen ? logic.ComPort() == lines.args[0]
                                                     : logic.ComPort() == 0,
            "ComPort names the opened port, or none");

    if (lines.opens == 1) {
        // Every argument is the text's setting value itself: nothing wrapped in conversion.
        const std::optional<double> port = settingValue(controls.texts[0]);
        // The port is the setting value masked to its low three bits. For example, 9 becomes 9 & 7
        // = 1. A value that masks to 0 must never reach OPENCOM.
        require(port && (int64_t(*port) & 7) == lines.args[0] && lines.args[0] != 0,
                "the port is the masked, nonzero setting value");
        for (size_t i = 1; i < 6; ++i) {
            const std::optional<double> value = settingValue(controls.texts[i]);
            // Texts 1 to 4 map to arguments 1 to 4, and text 5 maps to argument 6 (the buffer).
            // Argument 5, the timeout, comes from no text; it is checked as 1000 on its own.
            require(value && *value == lines.args[i < 5 ? i : 6], "argument equals its value");
        }
        require(lines.args[5] == 1000, "the sixth argument is 1000");
    } else {
        // No call: the port was 0, or a value could not be converted (then also "COM CHYBA").
        require(controls.status == LineControl::kComError, "no call means COM CHYBA");
    }
    return 0;
}
