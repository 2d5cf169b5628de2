// SPDX-License-Identifier: MIT
#include "form_controls.h"

#include "form1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <array>

namespace {

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The controls in the order of their enums.
QComboBox *combo(const Form1 &form, Selector selector)
{
    const std::array combos = {form.Combo1, form.Combo2, form.Combo3,
                               form.Combo4, form.Combo5, form.Combo6};
    return combos[size_t(selector)];
}

QCheckBox *relaySwitch(const Form1 &form, Relay relay)
{
    return std::array{form.Check1, form.Check2, form.Check3}[size_t(relay)];
}

QLineEdit *stateText(const Form1 &form, Relay relay)
{
    return std::array{form.Text1, form.Text2, form.Text3}[size_t(relay)];
}

QCheckBox *indicator(const Form1 &form, Indicator which)
{
    return std::array{form.Check4, form.Check5, form.Check6, form.Check7}[size_t(which)];
}

} // namespace

std::string FormControls::selectorText(Selector selector) const
{
    return combo(m_form, selector)->currentText().toStdString();
}

int FormControls::switchState(Relay relay) const
{
    return relaySwitch(m_form, relay)->isChecked() ? 1 : 0;
}

void FormControls::setStatus(const std::string &caption, const std::string &reason)
{
    m_form.showStatus(fromUtf8(caption), fromUtf8(reason));
}

void FormControls::setStateText(Relay relay, const std::string &text)
{
    // Written every tick; QLineEdit repaints even for the text it already shows.
    QLineEdit *edit = stateText(m_form, relay);
    const QString value = fromUtf8(text);
    if (edit->text() != value)
        edit->setText(value);
}

void FormControls::setIndicator(Indicator which, int state)
{
    indicator(m_form, which)->setChecked(state != 0);
}
