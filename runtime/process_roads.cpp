// SPDX-License-Identifier: MIT
#include "process_roads.h"

#include "emergency_clear.h"
#include "line_control.h"

#include <QCoreApplication>

#include <cstdlib>

namespace {

// The logic that an exit() from inside a library must still switch off.
LineControl *s_runningLogic = nullptr;

void closeAtExit()
{
    if (s_runningLogic)
        s_runningLogic->closeDown();
}

} // namespace

ProcessRoads::ProcessRoads(LineControl &logic) : m_logic(logic)
{
    // Whatever else ends the event loop, the outputs still go off (a no-op after a face's own).
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &m_context,
                     [this] { m_logic.closeDown(); });

    // exit() from inside a library leaves main()'s objects alive: the sequence can run there.
    static const bool registered = std::atexit(closeAtExit) == 0;
    Q_UNUSED(registered);
    s_runningLogic = &m_logic;

    EmergencyClear::installFatalSignalHandler();
}

ProcessRoads::~ProcessRoads()
{
    if (s_runningLogic == &m_logic)
        s_runningLogic = nullptr;
}
