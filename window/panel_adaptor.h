// SPDX-License-Identifier: MIT
#pragma once

#include <QDBusAbstractAdaptor>

class PanelBus;

// The D-Bus interface org.kambulot.Kambulot.Panel, as described in
// packaging/org.kambulot.Kambulot.Panel.xml.
class PanelAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kambulot.Kambulot.Panel")
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QString StatusReason READ statusReason)
    Q_PROPERTY(int Port READ port)
    Q_PROPERTY(bool SwitchA READ switchA)
    Q_PROPERTY(bool SwitchB READ switchB)
    Q_PROPERTY(bool SwitchC READ switchC)
    Q_PROPERTY(QString RelayA READ relayA)
    Q_PROPERTY(QString RelayB READ relayB)
    Q_PROPERTY(QString RelayC READ relayC)
    Q_PROPERTY(bool DSR READ dsr)
    Q_PROPERTY(bool CTS READ cts)
    Q_PROPERTY(bool DCD READ dcd)
    Q_PROPERTY(bool RI READ ri)
    Q_PROPERTY(bool Guarded READ guarded)

public:
    explicit PanelAdaptor(PanelBus &bus);

    QString status() const { return value("Status").toString(); }
    QString statusReason() const { return value("StatusReason").toString(); }
    int port() const { return value("Port").toInt(); }
    bool switchA() const { return value("SwitchA").toBool(); }
    bool switchB() const { return value("SwitchB").toBool(); }
    bool switchC() const { return value("SwitchC").toBool(); }
    QString relayA() const { return value("RelayA").toString(); }
    QString relayB() const { return value("RelayB").toString(); }
    QString relayC() const { return value("RelayC").toString(); }
    bool dsr() const { return value("DSR").toBool(); }
    bool cts() const { return value("CTS").toBool(); }
    bool dcd() const { return value("DCD").toBool(); }
    bool ri() const { return value("RI").toBool(); }
    bool guarded() const { return value("Guarded").toBool(); }

public slots:
    // Presses "Otevřít COM".
    void Open();
    // Checks or unchecks the switch of relay "A", "B" or "C"; the relay follows at the next
    // tick, as after a click.
    void SetSwitch(const QString &relay, bool on);
    // Types a selector's text: "port", "baud", "parity", "data-bits", "stop-bits" or "buffer".
    void SetSelectorText(const QString &selector, const QString &text);
    // Presses "Ukončit program", once the answer to this call is on its way.
    void Quit();

private:
    QVariant value(const char *property) const;

    PanelBus &m_bus;
};
