// SPDX-License-Identifier: MIT
#pragma once

#include "controls.h"

#include <QObject>
#include <QString>

// One face of the panel as the remote hand sees it: what it shows, and what a person could do
// on it. The window is one face; the service's model of the controls is the other.
class PanelFace : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool switchOn(Relay relay) const = 0;
    virtual bool indicatorOn(Indicator indicator) const = 0;
    virtual QString statusCaption() const = 0;
    virtual QString statusReason() const = 0;

    // Checks or unchecks a relay's switch; the relay follows at the next tick.
    virtual void setSwitch(Relay relay, bool on) = 0;
    // "Otevřít COM", as a click would press it.
    virtual void pressOpen() = 0;
    virtual void setSelectorText(Selector selector, const QString &text) = 0;
    // Ends the program as "Ukončit program" does, once the current event is done.
    virtual void pressQuit() = 0;
    // What a remote door has to say of itself (empty: nothing), beside the status's reason.
    virtual void setNetworkNotice(const QString &text) = 0;

signals:
    // Something it shows may have changed.
    void changed();
};
