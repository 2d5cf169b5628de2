// SPDX-License-Identifier: MIT
#include "panel_bus.h"

#include "panel_adaptor.h"
#include "panel_application.h"
#include "selector_names.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>

namespace {

// Only a bus that is there: with neither address nor socket, libdbus would try to launch one.
bool sessionBusAnnounced()
{
    // A non-empty address is enough. Otherwise the bus socket must exist under XDG_RUNTIME_DIR.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QLatin1String("/bus"));
}

// Relay "A", "B" or "C", in any case.
std::optional<Relay> relayNamed(const QString &name)
{
    // Upper-casing accepts "a" as well as "A". Comparing against 'A' plus the enum value assumes
    // Relay::A, B and C are 0, 1 and 2. Only a single letter can match.
    const QString letter = name.toUpper();
    for (const Relay relay : {Relay::A, Relay::B, Relay::C}) {
        if (letter == QChar(u'A' + int(relay)))
            return relay;
    }
    return std::nullopt;
}

} // namespace

// The zero-interval single-shot timer merges every change made in one pass of the event loop into
// one signal. The first snapshot is taken before the bus check, and without a bus the change
// sources are never connected.
PanelBus::PanelBus(PanelApplication &panel) : m_panel(panel)
{
    m_changes.setSingleShot(true);
    m_changes.setInterval(0);
    connect(&m_changes, &QTimer::timeout, this, &PanelBus::announceChanges);
    m_announced = properties();

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!sessionBusAnnounced() || !bus.isConnected()) {
        std::fprintf(stderr, "kambulot: no D-Bus session bus, so no scripting over D-Bus\n");
        return;
    }
    // The adaptor is parented to this object, which owns and deletes it.
    new PanelAdaptor(*this);
    // Success here is what allows PropertiesChanged to be sent at all.
    m_registered = bus.registerObject(QString::fromLatin1(kPath), this);
    // The first instance takes the plain name; every instance has one of its own.
    bus.registerService(QString::fromLatin1(kService));
    bus.registerService(QStringLiteral("%1.Instance%2")
                            .arg(QLatin1String(kService))
                            .arg(QCoreApplication::applicationPid()));

    // Whatever may change what the window shows; the logic's own handlers were bound first, so
    // a tick or a press has done its work by the time these run.
    Form1 &form = m_panel.form();
    // Each source restarts the pending single shot, so several changes lead to one comparison.
    auto changed = [this] { m_changes.start(); };
    connect(form.Timer1(), &QTimer::timeout, this, changed);
    connect(form.Command1(), &QPushButton::clicked, this, changed);
    connect(&form, &Form1::statusShown, this, changed);
    for (QCheckBox *box : {form.Check1(), form.Check2(), form.Check3(), form.Check4(),
                           form.Check5(), form.Check6(), form.Check7()})
        connect(box, &QCheckBox::toggled, this, changed);
    for (QLineEdit *text : {form.Text1(), form.Text2(), form.Text3()})
        connect(text, &QLineEdit::textChanged, this, changed);
}

// A fresh snapshot read from the widgets and the logic; each adaptor getter builds the whole map
// and picks one key.
QVariantMap PanelBus::properties() const
{
    const Form1 &form = m_panel.form();
    return {
        {"Status", form.Label1()->text()},       {"StatusReason", form.statusReason()},
        {"Port", m_panel.logic().ComPort()},     {"SwitchA", form.Check1()->isChecked()},
        {"SwitchB", form.Check2()->isChecked()}, {"SwitchC", form.Check3()->isChecked()},
        {"RelayA", form.Text1()->text()},        {"RelayB", form.Text2()->text()},
        {"RelayC", form.Text3()->text()},        {"DSR", form.Check4()->isChecked()},
        {"CTS", form.Check5()->isChecked()},     {"DCD", form.Check6()->isChecked()},
        {"RI", form.Check7()->isChecked()},      {"Guarded", m_panel.logic().outputsGuarded()},
    };
}

// A key missing from the old snapshot yields an invalid QVariant, so it counts as changed. The
// snapshot is replaced even when nothing is sent.
void PanelBus::announceChanges()
{
    const QVariantMap now = properties();
    QVariantMap changed;
    for (auto it = now.begin(); it != now.end(); ++it) {
        if (m_announced.value(it.key()) != it.value())
            changed.insert(it.key(), it.value());
    }
    m_announced = now;
    if (changed.isEmpty() || !m_registered)
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(kPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    // Arguments of the standard PropertiesChanged signal: the interface name, the changed values,
    // and an empty list of invalidated names.
    signal << QString::fromLatin1(kInterface) << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

void PanelBus::refuse(const QString &message)
{
    sendErrorReply(QDBusError::InvalidArgs, message);
}

PanelAdaptor::PanelAdaptor(PanelBus &bus) : QDBusAbstractAdaptor(&bus), m_bus(bus) {}

QVariant PanelAdaptor::value(const char *property) const
{
    return m_bus.properties().value(QLatin1String(property));
}

// click() emits clicked, so this runs the logic exactly as a user's click does, and also schedules
// the change announcement.
void PanelAdaptor::Open()
{
    m_bus.m_panel.form().Command1()->click();
}

// An unknown name is answered with InvalidArgs and changes nothing. Otherwise only the check box
// changes, which also emits toggled.
void PanelAdaptor::SetSwitch(const QString &relay, bool on)
{
    const std::optional<Relay> which = relayNamed(relay);
    if (!which)
        return m_bus.refuse(QStringLiteral("no relay \"%1\": A, B or C").arg(relay));
    m_bus.m_panel.form().relaySwitch(*which)->setChecked(on);
}

void PanelAdaptor::SetSelectorText(const QString &name, const QString &text)
{
    const std::optional<Selector> which = selectorNamed(name);
    if (!which)
        return m_bus.refuse(
            QStringLiteral("no selector \"%1\": port, baud, parity, data-bits, stop-bits or buffer")
                .arg(name));
    // Any text is accepted here, as typing it would be.
    m_bus.m_panel.form().selector(*which)->setEditText(text);
}

void PanelAdaptor::Quit()
{
    // Deferred to the event loop, so the reply to this call is sent before the exit button's
    // handler ends the program.
    QTimer::singleShot(0, m_bus.m_panel.form().Command3(), &QPushButton::click);
}
