// SPDX-License-Identifier: MIT
#pragma once

#include "controls.h"

#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <optional>

class PanelApplication;

// The one hand behind the remote doors (D-Bus, MQTT): it reads what the window shows and acts
// on the window's controls as a person would. It never calls the line library: the poll cycle
// stays the only code that drives the lines, and a remote door can do no more than a person.
class PanelRemote : public QObject {
    Q_OBJECT

public:
    explicit PanelRemote(PanelApplication &panel);

    // What the window shows, by name: Status, StatusReason, Port, SwitchA…C, RelayA…C, DSR, CTS,
    // DCD, RI, Guarded and Adapter.
    QVariantMap state() const;

    // Checks or unchecks a relay's switch; the relay follows at the next tick.
    void setSwitch(Relay relay, bool on);
    void open();
    void setSelectorText(Selector selector, const QString &text);
    // Presses "Ukončit program" once the current event is done (so a reply can leave first).
    void quit();
    // What a remote door has to say of itself for the status's tooltip (empty: nothing).
    void setNetworkNotice(const QString &text);

    // Relay "A", "B" or "C", in any case.
    static std::optional<Relay> relayNamed(const QString &name);

signals:
    // Something the window shows may have changed; the changes of one event come as one.
    void changed();

private:
    PanelApplication &m_panel;
    QTimer m_changes;
};
