// SPDX-License-Identifier: MIT
#pragma once

#include "controls.h"
#include "panel_face.h"

#include <array>
#include <functional>

// The panel's controls without a window, for the service: the six selector texts, the three
// switches, the status with its reason, the state texts and the four indicators, in memory.
// The line control logic reads and writes them as it would the window's; the remote hand acts
// on them as a person would on the window.
class ControlsModel final : public PanelFace, public Controls {
    Q_OBJECT

public:
    // What pressing "Otevřít COM" and "Ukončit program" does (the service binds its logic).
    ControlsModel(std::function<void()> open, std::function<void()> quit);

    // Controls, for the logic.
    std::string selectorText(Selector selector) const override;
    int switchState(Relay relay) const override;
    void setSwitchState(Relay relay, int state) override { setSwitch(relay, state != 0); }
    void setStatus(const std::string &caption, const std::string &reason) override;
    void setStateText(Relay relay, const std::string &text) override;
    void setIndicator(Indicator indicator, int state) override;

    // PanelFace, for the remote hand.
    bool switchOn(Relay relay) const override;
    bool indicatorOn(Indicator indicator) const override;
    QString statusCaption() const override;
    QString statusReason() const override;
    void setSwitch(Relay relay, bool on) override;
    void pressOpen() override;
    void setSelectorText(Selector selector, const QString &text) override;
    void pressQuit() override;
    void setNetworkNotice(const QString &text) override;

    QString networkNotice() const { return m_networkNotice; }

private:
    std::function<void()> m_open;
    std::function<void()> m_quit;
    std::array<QString, 6> m_selectors;
    std::array<bool, 3> m_switches{};
    std::array<QString, 3> m_stateTexts;
    std::array<bool, 4> m_indicators{};
    QString m_status = QStringLiteral("NOT OPEN");
    QString m_reason;
    QString m_networkNotice;
};
