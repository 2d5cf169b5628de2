#include "form_controls.h"

#include "form1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace {

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QComboBox *combo(const Form1 &form, Selector selector)
{
    switch (selector) {
    case Selector::Port:
        return form.Combo1;
    case Selector::BaudRate:
        return form.Combo2;
    case Selector::Parity:
        return form.Combo3;
    case Selector::DataBits:
        return form.Combo4;
    case Selector::StopBits:
        return form.Combo5;
    case Selector::Buffer:
        break;
    }
    return form.Combo6;
}

QCheckBox *relaySwitch(const Form1 &form, Relay relay)
{
    switch (relay) {
    case Relay::A:
        return form.Check1;
    case Relay::B:
        return form.Check2;
    case Relay::C:
        break;
    }
    return form.Check3;
}

QLineEdit *stateText(const Form1 &form, Relay relay)
{
    switch (relay) {
    case Relay::A:
        return form.Text1;
    case Relay::B:
        return form.Text2;
    case Relay::C:
        break;
    }
    return form.Text3;
}

QCheckBox *indicator(const Form1 &form, Indicator which)
{
    switch (which) {
    case Indicator::Dsr:
        return form.Check4;
    case Indicator::Cts:
        return form.Check5;
    case Indicator::Dcd:
        return form.Check6;
    case Indicator::Ri:
        break;
    }
    return form.Check7;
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
    m_form.Label1->setText(fromUtf8(caption));
    m_form.Label1->setToolTip(fromUtf8(reason));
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
