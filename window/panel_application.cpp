// SPDX-License-Identifier: MIT
#include "panel_application.h"

#include "emergency_clear.h"
#include "event_binding.h"

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>

namespace {

// The logic that an exit() from inside the toolkit must still switch off.
LineControl *s_runningLogic = nullptr;

} // namespace

PanelApplication::PanelApplication(RS232 &lines, EndProgram endProgram) : m_logic(lines, m_controls)
{
    bindEvents(m_form, m_logic, std::move(endProgram));
    QObject::connect(&m_terminations, &TerminationSignals::received, &m_form, &QWidget::close);

    // Whatever else ends the event loop, the outputs still go off (a no-op after the above).
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, &m_form,
                     [this] { m_logic.closeDown(); });

    // A lost display connection ends the program through exit() from inside the platform
    // plugin: main()'s objects are still alive then, so the sequence can run from here.
    static const bool registered = std::atexit(closeAtExit) == 0;
    Q_UNUSED(registered);
    s_runningLogic = &m_logic;

    EmergencyClear::installFatalSignalHandler();
}

PanelApplication::~PanelApplication()
{
    if (s_runningLogic == &m_logic)
        s_runningLogic = nullptr;
}

void PanelApplication::show(const StartOptions &options)
{
    for (size_t i = 0; i < options.selectorTexts.size(); ++i) {
        if (options.selectorTexts[i])
            m_form.selector(Selector(i))->setEditText(*options.selectorTexts[i]);
    }
    m_form.show();
    // Pressed as a click would press it, once the event loop runs and the window is up.
    if (options.open)
        QTimer::singleShot(0, m_form.Command1(), &QPushButton::click);
}

void PanelApplication::quitEventLoop()
{
    QCoreApplication::exit(0);
}

void PanelApplication::closeAtExit()
{
    if (s_runningLogic)
        s_runningLogic->closeDown();
}
