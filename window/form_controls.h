// SPDX-License-Identifier: MIT
#pragma once

#include "controls.h"

class Form1;

// Form1's controls as the line control logic sees them.
class FormControls final : public Controls {
public:
    // Only a reference is held, so the Form1 must outlive this object.
    explicit FormControls(Form1 &form) : m_form(form) {}

    std::string selectorText(Selector selector) const override;
    int switchState(Relay relay) const override;
    void setSwitchState(Relay relay, int state) override;
    void setStatus(const std::string &caption, const std::string &reason) override;
    void setStateText(Relay relay, const std::string &text) override;
    void setIndicator(Indicator indicator, int state) override;

private:
    Form1 &m_form;
};
