// SPDX-License-Identifier: MIT
#include "panel_application.h"

#include "duration.h"
#include "event_binding.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

// m_controls is declared before m_logic, so it is built before the logic that receives it. A
// termination signal only closes the window; the close then runs the unload.
PanelApplication::PanelApplication(RS232 &lines, EndProgram endProgram) : m_logic(lines, m_controls)
{
    bindEvents(m_form, m_logic, std::move(endProgram));
    QObject::connect(&m_terminations, &TerminationSignals::received, &m_form, &QWidget::close);
}

PanelApplication::~PanelApplication() = default;

// Index i is cast to Selector, so selectorTexts follows the Selector order, and an empty entry
// leaves the starting text. A zero pulse or zero maximum means none. For example, a pulse of 500
// with a zero maximum gives only "momentary: " followed by durationText(500), and both zero leave
// no tooltip.
void PanelApplication::show(const StartOptions &options)
{
    for (size_t i = 0; i < options.selectorTexts.size(); ++i) {
        if (options.selectorTexts[i])
            m_form.selector(Selector(i))->setEditText(*options.selectorTexts[i]);
    }
    m_logic.setTiming(options.timing);
    for (const Relay relay : kRelays) {
        const size_t i = indexOf(relay);
        QStringList tip;
        if (const int64_t pulse = options.timing.pulseMs[i])
            tip << QStringLiteral("momentary: %1").arg(QString::fromStdString(durationText(pulse)));
        if (const int64_t maxOn = options.timing.maxOnMs[i])
            tip << QStringLiteral("on for %1 at most")
                       .arg(QString::fromStdString(durationText(maxOn)));
        if (!tip.isEmpty())
            m_form.relaySwitch(relay)->setToolTip(tip.join(QStringLiteral("; ")));
    }
    m_form.show();
    // Pressed as a click would press it, once the event loop runs and the window is up.
    if (options.open)
        QTimer::singleShot(0, m_form.Command1(), &QPushButton::click);
}

void PanelApplication::quitEventLoop()
{
    // Status 0, the same as the event loop ending normally.
    QCoreApplication::exit(0);
}
