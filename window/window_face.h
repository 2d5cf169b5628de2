// SPDX-License-Identifier: MIT
#pragma once

#include "panel_face.h"

class Form1;

// Form1 as the remote hand sees it: what its widgets show, and the clicks a person could make.
class WindowFace final : public PanelFace {
    Q_OBJECT

public:
    explicit WindowFace(Form1 &form);

    bool switchOn(Relay relay) const override;
    bool indicatorOn(Indicator indicator) const override;
    QString statusCaption() const override;
    QString statusReason() const override;
    void setSwitch(Relay relay, bool on) override;
    void pressOpen() override;
    void setSelectorText(Selector selector, const QString &text) override;
    void pressQuit() override;
    void setNetworkNotice(const QString &text) override;

private:
    Form1 &m_form;
};
