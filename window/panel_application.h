// SPDX-License-Identifier: MIT
#pragma once

#include "command_line.h"
#include "form1.h"
#include "form_controls.h"
#include "line_control.h"
#include "process_roads.h"
#include "termination_signals.h"
#include "window_face.h"

#include <functional>

class RS232;

// The whole program around a line library: the window, the logic behind it, the binding of the
// four events and every road out. main() builds one around the real library, the tests around a
// recording one. Whichever road is taken, the close sequence runs once:
// - "Ukončit program" runs it and ends the program (endProgram) without an unload;
// - the close box, the desktop session's end (a Quit event), SIGTERM, SIGINT, SIGHUP and SIGQUIT
//   close the window, which runs it as the unload;
// - the loss of the display ends the program through exit(), which runs it from an exit handler,
//   and the fatal signals clear the lines of the open devices from their own handler (both in
//   ProcessRoads).
class PanelApplication {
public:
    using EndProgram = std::function<void()>;

    explicit PanelApplication(RS232 &lines, EndProgram endProgram = quitEventLoop);
    ~PanelApplication();
    PanelApplication(const PanelApplication &) = delete;
    PanelApplication &operator=(const PanelApplication &) = delete;

    Form1 &form() { return m_form; }
    const Form1 &form() const { return m_form; }
    const LineControl &logic() const { return m_logic; }
    LineControl &logic() { return m_logic; }
    // The window as the remote doors see it.
    WindowFace &face() { return m_face; }
    // Shows the window as the command line asks: the selectors' starting texts first, then
    // "Otevřít COM" pressed once the window shows, if asked for.
    void show(const StartOptions &options = {});

    // Ends the event loop with status 0, the exit button's way out.
    static void quitEventLoop();

private:
    Form1 m_form;
    FormControls m_controls{m_form};
    WindowFace m_face{m_form};
    LineControl m_logic;
    ProcessRoads m_roads{m_logic};
    TerminationSignals m_terminations;
};
