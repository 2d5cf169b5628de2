// SPDX-License-Identifier: MIT
#pragma once

#include "controls.h"
#include "journal.h"

#include <array>

// The window's controls as plain values; every write also goes into the journal under the
// control's name (Label1, Text1, Check4 …), so call and write order can be asserted together.
class FakeControls final : public Controls {
public:
    explicit FakeControls(Journal &journal) : m_journal(journal) {}

    // Each test starts from the panel's starting selection unless it sets its own texts.
    std::array<std::string, 6> selector = {kStartingSelectorTexts[0], kStartingSelectorTexts[1],
                                           kStartingSelectorTexts[2], kStartingSelectorTexts[3],
                                           kStartingSelectorTexts[4], kStartingSelectorTexts[5]};
    std::array<int, 3> switches{};
    std::string status = "NOT OPEN";
    std::string reason;
    std::array<std::string, 3> stateTexts{};
    std::array<int, 4> indicators{};

    std::string selectorText(Selector s) const override { return selector[size_t(s)]; }
    int switchState(Relay r) const override { return switches[size_t(r)]; }
    void setSwitchState(Relay r, int state) override
    {
        switches[size_t(r)] = state;
        // Relays go into the journal as Check1 to Check3 (index + 1), and indicators as Check4
        // onwards (index + 4). This way the two never share a name.
        m_journal << QStringLiteral("Check%1=%2").arg(int(r) + 1).arg(state);
    }
    void setStatus(const std::string &caption, const std::string &why) override
    {
        status = caption;
        reason = why;
        // Only the caption goes into the journal; the reason is kept in its own field so tests can
        // assert it separately.
        m_journal << QStringLiteral("Label1=") + QString::fromStdString(caption);
    }
    void setStateText(Relay r, const std::string &text) override
    {
        stateTexts[size_t(r)] = text;
        m_journal << QStringLiteral("Text%1=").arg(int(r) + 1) + QString::fromStdString(text);
    }
    void setIndicator(Indicator i, int state) override
    {
        indicators[size_t(i)] = state;
        m_journal << QStringLiteral("Check%1=%2").arg(int(i) + 4).arg(state);
    }

private:
    // Held by reference: the journal must outlive these controls.
    Journal &m_journal;
};
