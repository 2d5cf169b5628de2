// SPDX-License-Identifier: MIT
#include "controls_model.h"

#include <QTimer>

// Each selector starts from the kStartingSelectorTexts entry at the same index as its Selector
// value; the switches and indicators start off and the status starts at NOT OPEN.
ControlsModel::ControlsModel(std::function<void()> open, std::function<void()> quit)
    : m_open(std::move(open)), m_quit(std::move(quit))
{
    for (size_t i = 0; i < m_selectors.size(); ++i)
        m_selectors[i] = QString::fromUtf8(kStartingSelectorTexts[i]);
}

std::string ControlsModel::selectorText(Selector selector) const
{
    return m_selectors[size_t(selector)].toStdString();
}

int ControlsModel::switchState(Relay relay) const
{
    // Reports the switch as 1 or 0, while setSwitchState() takes any non-zero state as on, so a
    // state of 2 reads back as 1.
    return m_switches[size_t(relay)] ? 1 : 0;
}

void ControlsModel::setStatus(const std::string &caption, const std::string &reason)
{
    m_status = QString::fromStdString(caption);
    m_reason = QString::fromStdString(reason);
    // Emits changed() even when the caption and reason are the same, unlike the setters below,
    // which emit only on a real change.
    emit changed();
}

void ControlsModel::setStateText(Relay relay, const std::string &text)
{
    QString &shown = m_stateTexts[size_t(relay)];
    const QString value = QString::fromStdString(text);
    // Emits only on a real change, so logic that rewrites the same text on every pass does not
    // wake listeners.
    if (shown != value) {
        shown = value;
        emit changed();
    }
}

void ControlsModel::setIndicator(Indicator indicator, int state)
{
    bool &shown = m_indicators[size_t(indicator)];
    // Compares as a bool, so any non-zero state is on: setting 2 while the indicator shows on
    // emits nothing.
    if (shown != (state != 0)) {
        shown = state != 0;
        emit changed();
    }
}

bool ControlsModel::switchOn(Relay relay) const
{
    return m_switches[size_t(relay)];
}

bool ControlsModel::indicatorOn(Indicator indicator) const
{
    return m_indicators[size_t(indicator)];
}

QString ControlsModel::statusCaption() const
{
    return m_status;
}

QString ControlsModel::statusReason() const
{
    return m_reason;
}

void ControlsModel::setSwitch(Relay relay, bool on)
{
    if (m_switches[size_t(relay)] != on) {
        m_switches[size_t(relay)] = on;
        emit changed();
    }
}

void ControlsModel::pressOpen()
{
    m_open();
    // Emits after the open callback, so listeners see what it wrote; that callback's own setters
    // may already have emitted too.
    emit changed();
}

void ControlsModel::setSelectorText(Selector selector, const QString &text)
{
    // Emits no changed(); the new text is seen only when selectorText() is next read.
    m_selectors[size_t(selector)] = text;
}

void ControlsModel::pressQuit()
{
    // A zero timer defers the quit callback to the event loop, so it runs after pressQuit() has
    // returned; tied to this, it is dropped if the model goes first.
    QTimer::singleShot(0, this, [this] { m_quit(); });
}

void ControlsModel::setNetworkNotice(const QString &text)
{
    // Emits even when the text is unchanged.
    m_networkNotice = text;
    emit changed();
}
