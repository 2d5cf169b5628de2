// SPDX-License-Identifier: MIT
#include "panel_bus.h"

#include "event_log.h"
#include "panel_adaptor.h"
#include "panel_remote.h"
#include "selector_names.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>

bool PanelBus::sessionBusAnnounced()
{
    // Any address in the environment counts as announced, without being checked. Otherwise the
    // socket "bus" must exist under XDG_RUNTIME_DIR, and an unset or empty directory means no bus.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QLatin1String("/bus"));
}

PanelBus::PanelBus(PanelRemote &remote) : m_remote(remote)
{
    // Runs before the bus check, so the dynamic properties hold the remote hand's state even
    // without D-Bus. m_registered is still false here, so no signal is sent.
    publish();
    // Checked first: with neither address nor socket, libdbus would launch a bus of its own.
    if (!sessionBusAnnounced() || !QDBusConnection::sessionBus().isConnected()) {
        EventLog::say(EventLog::Notice,
                      QStringLiteral("no D-Bus session bus, so no scripting over D-Bus"));
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The adaptor is created before registerObject so that the object exports its interface; it is
    // parented to this object.
    new PanelAdaptor(this);
    // publish() sends PropertiesChanged only when this registration succeeded.
    m_registered = bus.registerObject(QString::fromLatin1(kPath), this);
    // Every instance has a name of its own; the plain name goes to the first, and the others
    // queue for it, so it passes to the next one running when its owner leaves.
    bus.registerService(QStringLiteral("%1.Instance%2")
                            .arg(QLatin1String(kService))
                            .arg(QCoreApplication::applicationPid()));
    // With QueueService and DontAllowReplacement, a later instance cannot take the plain name from
    // a running owner; it waits in the queue instead.
    bus.interface()->registerService(QString::fromLatin1(kService),
                                     QDBusConnectionInterface::QueueService,
                                     QDBusConnectionInterface::DontAllowReplacement);
    connect(&m_remote, &PanelRemote::changed, this, &PanelBus::publish);
    connect(&m_remote, &PanelRemote::inputChanged, this,
            [this](int input, bool active, quint64 count) {
                // The index order matches InputFeed's inputs: 0 DSR, 1 CTS, 2 DCD, 3 RI. An index
                // outside 0..3 is dropped with no signal.
                static constexpr const char *kNames[] = {"DSR", "CTS", "DCD", "RI"};
                if (input >= 0 && input < int(std::size(kNames)))
                    emit InputChanged(QLatin1String(kNames[input]), active, count);
            });
}

void PanelBus::publish()
{
    const QVariantMap now = m_remote.state();
    QVariantMap changed;
    for (auto it = now.begin(); it != now.end(); ++it) {
        // A key missing from m_published reads as an invalid QVariant, so on the first call every
        // key counts as changed.
        if (m_published.value(it.key()) != it.value()) {
            changed.insert(it.key(), it.value());
            setProperty(it.key().toLatin1().constData(), it.value());
        }
    }
    m_published = now;
    if (changed.isEmpty() || !m_registered)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(kPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    // The arguments of PropertiesChanged are the interface name, the changed values and the
    // invalidated names (none here).
    signal << QString::fromLatin1(kInterface) << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

void PanelBus::Open()
{
    m_remote.open();
    publish();
}

void PanelBus::SetSwitch(const QString &relay, bool on)
{
    const std::optional<Relay> which = PanelRemote::relayNamed(relay);
    // The return passes through sendErrorReply, which makes the caller receive an InvalidArgs
    // error instead of the adaptor's normal reply.
    if (!which)
        return sendErrorReply(QDBusError::InvalidArgs,
                              QStringLiteral("no relay \"%1\": A, B or C").arg(relay));
    const QString refused = m_remote.setSwitch(*which, on, "D-Bus");
    if (!refused.isEmpty())
        return sendErrorReply(QDBusError::Failed, refused);
    // Published at once, so the switch's new state goes out within this call.
    publish();
}

void PanelBus::SetSelectorText(const QString &name, const QString &text)
{
    const std::optional<Selector> which = selectorNamed(name);
    if (!which)
        return sendErrorReply(
            QDBusError::InvalidArgs,
            QStringLiteral("no selector \"%1\": port, baud, parity, data-bits, stop-bits or buffer")
                .arg(name));
    m_remote.setSelectorText(*which, text);
    publish();
}

void PanelBus::Quit()
{
    // There is no publish here: the quit lands only after the current event, so the reply can
    // leave first.
    m_remote.quit();
}
