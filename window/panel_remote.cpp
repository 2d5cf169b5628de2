// SPDX-License-Identifier: MIT
#include "panel_remote.h"

#include "panel_application.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

PanelRemote::PanelRemote(PanelApplication &panel) : m_panel(panel)
{
    // Single-shot at zero interval: every start() within one event restarts the same pending
    // timeout, which fires once control returns to the loop, so changes made together emit
    // changed() once.
    m_changes.setSingleShot(true);
    m_changes.setInterval(0);
    connect(&m_changes, &QTimer::timeout, this, &PanelRemote::changed);

    // Whatever may change what the window shows; the logic's own handlers were bound first, so
    // a tick or a press has done its work by the time these run.
    Form1 &form = m_panel.form();
    auto changed = [this] { m_changes.start(); };
    connect(form.Timer1(), &QTimer::timeout, this, changed);
    connect(form.Command1(), &QPushButton::clicked, this, changed);
    connect(&form, &Form1::statusShown, this, changed);
    for (const Relay relay : {Relay::A, Relay::B, Relay::C}) {
        connect(form.relaySwitch(relay), &QCheckBox::toggled, this, changed);
        connect(form.stateText(relay), &QLineEdit::textChanged, this, changed);
    }
    for (const Indicator indicator :
         {Indicator::Dsr, Indicator::Cts, Indicator::Dcd, Indicator::Ri})
        connect(form.indicator(indicator), &QCheckBox::toggled, this, changed);
}

QVariantMap PanelRemote::state() const
{
    const Form1 &form = m_panel.form();
    // Read live from the widgets and the logic on each call; nothing is cached between calls.
    return {
        {"Status", form.Label1()->text()},
        {"StatusReason", form.statusReason()},
        {"Port", m_panel.logic().ComPort()},
        {"SwitchA", form.relaySwitch(Relay::A)->isChecked()},
        {"SwitchB", form.relaySwitch(Relay::B)->isChecked()},
        {"SwitchC", form.relaySwitch(Relay::C)->isChecked()},
        {"RelayA", form.stateText(Relay::A)->text()},
        {"RelayB", form.stateText(Relay::B)->text()},
        {"RelayC", form.stateText(Relay::C)->text()},
        {"DSR", form.indicator(Indicator::Dsr)->isChecked()},
        {"CTS", form.indicator(Indicator::Cts)->isChecked()},
        {"DCD", form.indicator(Indicator::Dcd)->isChecked()},
        {"RI", form.indicator(Indicator::Ri)->isChecked()},
        {"Guarded", m_panel.logic().outputsGuarded()},
        {"Adapter", QString::fromStdString(m_panel.logic().adapterName())},
    };
}

void PanelRemote::setSwitch(Relay relay, bool on)
{
    // setChecked emits toggled only when the state differs, which starts the change timer; asking
    // for the state a switch already has does nothing.
    m_panel.form().relaySwitch(relay)->setChecked(on);
}

void PanelRemote::open()
{
    // click() does nothing on a disabled button, so a remote open is refused just when a person's
    // would be.
    m_panel.form().Command1()->click();
}

void PanelRemote::setSelectorText(Selector selector, const QString &text)
{
    m_panel.form().selector(selector)->setEditText(text);
}

void PanelRemote::quit()
{
    // Queued with the button as context: it runs after the current event and is dropped if the
    // button is destroyed first.
    QTimer::singleShot(0, m_panel.form().Command3(), &QPushButton::click);
}

void PanelRemote::setNetworkNotice(const QString &text)
{
    m_panel.form().setNetworkNotice(text);
}

std::optional<Relay> PanelRemote::relayNamed(const QString &name)
{
    const QString letter = name.toUpper();
    for (const Relay relay : {Relay::A, Relay::B, Relay::C}) {
        // Compares the upper-cased name with the one-character string 'A' plus the relay's
        // underlying value; any longer or other name falls through to nullopt.
        if (letter == QChar(u'A' + int(relay)))
            return relay;
    }
    return std::nullopt;
}
