// SPDX-License-Identifier: MIT
#include "window_face.h"

#include "form1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

WindowFace::WindowFace(Form1 &form) : m_form(form)
{
    // Whatever may change what the window shows; the logic's own handlers were bound first, so
    // a tick or a press has done its work by the time these run.
    auto changed = [this] { emit PanelFace::changed(); };
    // Each watched signal emits changed() at once, with no coalescing, so one tick that touches
    // several widgets emits it several times.
    connect(m_form.Timer1(), &QTimer::timeout, this, changed);
    connect(m_form.Command1(), &QPushButton::clicked, this, changed);
    connect(&m_form, &Form1::statusShown, this, changed);
    for (const Relay relay : {Relay::A, Relay::B, Relay::C}) {
        connect(m_form.relaySwitch(relay), &QCheckBox::toggled, this, changed);
        connect(m_form.stateText(relay), &QLineEdit::textChanged, this, changed);
    }
    for (const Indicator indicator :
         {Indicator::Dsr, Indicator::Cts, Indicator::Dcd, Indicator::Ri})
        connect(m_form.indicator(indicator), &QCheckBox::toggled, this, changed);
}

// Each getter reads the widget when called; nothing is cached.
bool WindowFace::switchOn(Relay relay) const
{
    return m_form.relaySwitch(relay)->isChecked();
}

bool WindowFace::indicatorOn(Indicator indicator) const
{
    return m_form.indicator(indicator)->isChecked();
}

QString WindowFace::statusCaption() const
{
    return m_form.Label1()->text();
}

QString WindowFace::statusReason() const
{
    return m_form.statusReason();
}

void WindowFace::setSwitch(Relay relay, bool on)
{
    // setChecked emits toggled, and so changed(), only when the state actually changes.
    m_form.relaySwitch(relay)->setChecked(on);
}

void WindowFace::pressOpen()
{
    // click() does nothing on a disabled button, so a remote press is refused where a person's
    // would be.
    m_form.Command1()->click();
}

void WindowFace::setSelectorText(Selector selector, const QString &text)
{
    m_form.selector(selector)->setEditText(text);
}

void WindowFace::pressQuit()
{
    // Queued with the button as context: it runs after the current event, and not at all if the
    // button is destroyed first.
    QTimer::singleShot(0, m_form.Command3(), &QPushButton::click);
}

void WindowFace::setNetworkNotice(const QString &text)
{
    m_form.setNetworkNotice(text);
}
