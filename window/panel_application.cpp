// SPDX-License-Identifier: MIT
#include "panel_application.h"

#include "event_binding.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

PanelApplication::PanelApplication(RS232 &lines, EndProgram endProgram) : m_logic(lines, m_controls)
{
    bindEvents(m_form, m_logic, std::move(endProgram));
    QObject::connect(&m_terminations, &TerminationSignals::received, &m_form, &QWidget::close);
}

PanelApplication::~PanelApplication() = default;

void PanelApplication::show(const StartOptions &options)
{
    for (size_t i = 0; i < options.selectorTexts.size(); ++i) {
        if (options.selectorTexts[i])
            m_form.selector(Selector(i))->setEditText(*options.selectorTexts[i]);
    }
    m_logic.setRules(options.rules);
    for (const Relay relay : {Relay::A, Relay::B, Relay::C}) {
        if (const int pulse = options.rules.pulseSeconds[size_t(relay)])
            m_form.relaySwitch(relay)->setToolTip(QStringLiteral("momentary: %1 s").arg(pulse));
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
