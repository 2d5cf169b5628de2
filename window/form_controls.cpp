// SPDX-License-Identifier: MIT
#include "form_controls.h"

#include "form1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace {

// Passes the length explicitly, so bytes are taken as given without relying on a terminator.
QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

// Gives the text as typed or chosen, converted to UTF-8 by toStdString.
std::string FormControls::selectorText(Selector selector) const
{
    return m_form.selector(selector)->currentText().toStdString();
}

int FormControls::switchState(Relay relay) const
{
    return m_form.relaySwitch(relay)->isChecked() ? 1 : 0;
}

// Any nonzero state checks the switch.
void FormControls::setSwitchState(Relay relay, int state)
{
    m_form.relaySwitch(relay)->setChecked(state != 0);
}

void FormControls::setStatus(const std::string &caption, const std::string &reason)
{
    m_form.showStatus(fromUtf8(caption), fromUtf8(reason));
}

// Comparing first means an unchanged text causes no repaint and emits no textChanged, which
// listeners on that signal would otherwise see once per tick.
void FormControls::setStateText(Relay relay, const std::string &text)
{
    // Written every tick; QLineEdit repaints even for the text it already shows.
    QLineEdit *edit = m_form.stateText(relay);
    const QString value = fromUtf8(text);
    if (edit->text() != value)
        edit->setText(value);
}

void FormControls::setIndicator(Indicator which, int state)
{
    m_form.indicator(which)->setChecked(state != 0);
}
