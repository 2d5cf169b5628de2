// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusContext>
#include <QObject>
#include <QVariantMap>

class PanelRemote;

// The panel on the session bus, for scripts: the well-known name org.kambulot.Kambulot (queued
// for, so that the next panel running takes it over when its owner leaves) and
// org.kambulot.Kambulot.Instance<pid> (every instance's), with one object,
// /org/kambulot/Kambulot. Its interface, org.kambulot.Kambulot.Panel, is generated from
// packaging/org.kambulot.Kambulot.Panel.xml: the adaptor calls the slots below and reads the
// properties, kept here as dynamic properties named as the remote hand names them. Without a
// session bus it says so on stderr once, and the panel runs as ever.
class PanelBus : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    static constexpr const char *kService = "org.kambulot.Kambulot";
    static constexpr const char *kPath = "/org/kambulot/Kambulot";
    static constexpr const char *kInterface = "org.kambulot.Kambulot.Panel";

    explicit PanelBus(PanelRemote &remote);

    // Whether a session bus is announced (an address, or the usual socket): checked before
    // libdbus is touched, which would otherwise launch a bus of its own.
    static bool sessionBusAnnounced();

signals:
    // Relayed by the adaptor as the interface's signal of that name.
    void InputChanged(const QString &input, bool active, qulonglong count);

public slots:
    void Open();
    void SetSwitch(const QString &relay, bool on);
    void SetSelectorText(const QString &selector, const QString &text);
    void Quit();

private:
    // Takes the remote hand's state as the properties, and sends PropertiesChanged for what
    // changed since the last call.
    void publish();

    PanelRemote &m_remote;
    QVariantMap m_published;
    bool m_registered = false;
};
