// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusContext>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

class PanelApplication;

// The panel on the session bus, for scripts: the well-known name org.kambulot.Kambulot (the
// first instance's) and org.kambulot.Kambulot.Instance<pid> (every instance's), with one object,
// /org/kambulot/Kambulot, whose interface org.kambulot.Kambulot.Panel acts on the window as a
// person would (press the buttons, check the switches, type into the selectors) and shows what
// the window shows. It never calls the line library: the poll cycle stays the only code that
// drives the lines. Without a session bus it says so on stderr once, and the panel runs as ever.
class PanelBus : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    static constexpr const char *kService = "org.kambulot.Kambulot";
    static constexpr const char *kPath = "/org/kambulot/Kambulot";
    static constexpr const char *kInterface = "org.kambulot.Kambulot.Panel";

    explicit PanelBus(PanelApplication &panel);

    // What the window shows, by property name.
    QVariantMap properties() const;

private:
    friend class PanelAdaptor;

    // Sends PropertiesChanged for what changed since the last call.
    void announceChanges();
    void refuse(const QString &message);

    PanelApplication &m_panel;
    QVariantMap m_announced;
    QTimer m_changes; // coalesces the changes of one event into one signal
    bool m_registered = false;
};
