// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>

class LineControl;

// The roads out that no face sees, for either program: whatever ends the event loop still runs
// the close sequence (before the loop's end); an exit() from inside a library (the display
// lost) runs it from an exit handler; the fatal signals clear the open devices' lines from
// their own handler. The close sequence runs once whichever comes first.
class ProcessRoads {
public:
    explicit ProcessRoads(LineControl &logic);
    ~ProcessRoads();
    ProcessRoads(const ProcessRoads &) = delete;
    ProcessRoads &operator=(const ProcessRoads &) = delete;

private:
    LineControl &m_logic;
    QObject m_context; // ends the connection to the application with this object
};
