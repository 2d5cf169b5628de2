// SPDX-License-Identifier: MIT
#pragma once

#include "journal.h"
#include "rs232.h"

#include <map>

// A library that does nothing but write each call, with its arguments, into a journal.
// Results are set by the test.
class RecordingRS232 final : public RS232 {
public:
    explicit RecordingRS232(Journal &journal) : m_journal(journal) {}

    int16_t openResult = 1;
    std::string openError = "COM1 (/dev/null): it failed";
    std::map<QString, int16_t> inputResult; // by routine name; 0 when not given
    std::string notice;                     // what portNotice() answers for any port

    int16_t OPENCOM(int16_t port, int32_t baud, int16_t parity, int16_t dataBits, int16_t stopBits,
                    int16_t timeout, int16_t buffer) override
    {
        m_journal << QStringLiteral("OPENCOM(%1,%2,%3,%4,%5,%6,%7)")
                         .arg(port)
                         .arg(baud)
                         .arg(parity)
                         .arg(dataBits)
                         .arg(stopBits)
                         .arg(timeout)
                         .arg(buffer);
        m_lastError = openResult == 0 ? openError : std::string();
        return openResult;
    }
    void CLOSECOM(int16_t port) override { m_journal << QStringLiteral("CLOSECOM(%1)").arg(port); }
    void DTR(int16_t port, int16_t level) override { output("DTR", port, level); }
    void RTS(int16_t port, int16_t level) override { output("RTS", port, level); }
    void TXD(int16_t port, int16_t level) override { output("TXD", port, level); }
    int16_t DSR(int16_t port) override { return input("DSR", port); }
    int16_t CTS(int16_t port) override { return input("CTS", port); }
    int16_t DCD(int16_t port) override { return input("DCD", port); }
    int16_t RI(int16_t port) override { return input("RI", port); }
    std::string lastOpenError() const override { return m_lastError; }
    std::string portNotice(int16_t) const override { return notice; }

private:
    void output(const char *name, int16_t port, int16_t level)
    {
        m_journal << QStringLiteral("%1(%2,%3)").arg(QLatin1String(name)).arg(port).arg(level);
    }
    int16_t input(const char *name, int16_t port)
    {
        m_journal << QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(port);
        const auto found = inputResult.find(QLatin1String(name));
        return found == inputResult.end() ? 0 : found->second;
    }

    Journal &m_journal;
    std::string m_lastError;
};
