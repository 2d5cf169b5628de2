// SPDX-License-Identifier: MIT
#pragma once

#include "fake_controls.h"
#include "line_control.h"
#include "recording_rs232.h"

// The line control logic between a recording library and fake controls, sharing one journal.
struct PanelFixture {
    Journal journal;
    RecordingRS232 lines{journal};
    FakeControls controls{journal};
    LineControl logic{lines, controls};

    // Presses "Otevřít COM" with these selector texts (the rest as they stand); the journal
    // then holds what that press did.
    void press(const QStringList &texts = {})
    {
        for (int i = 0; i < texts.size(); ++i)
            controls.selector[size_t(i)] = texts[i].toStdString();
        journal.clear();
        logic.openPort();
    }

    // Opens the port typed as `port`, with the library answering `result`; clears the journal.
    void open(const char *port, int16_t result = 1)
    {
        lines.openResult = result;
        press({port});
        journal.clear();
    }
};
