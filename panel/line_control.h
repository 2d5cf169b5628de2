#pragma once

#include "controls.h"
#include "rs232.h"

#include <cstdint>
#include <string>

// The panel's logic behind its window: opens the port the selectors name, drives and reads
// it once a second, and switches it off at the end. All line access goes through RS232.
class LineControl {
public:
    static constexpr const char *kComOpen = "COM OPEN";
    static constexpr const char *kComError = "COM CHYBA";

    LineControl(RS232 &lines, Controls &controls);

    // "Otevřít COM": open the port with the selectors' settings.
    void openPort();

    // The port the panel addresses: 1 to 7, or 0 for none.
    int ComPort() const { return m_ComPort; }

private:
    int16_t attemptOpen(std::string &reason);

    RS232 &m_lines;
    Controls &m_controls;
    int32_t m_ComPort = 0;
};
