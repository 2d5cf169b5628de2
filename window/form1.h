// SPDX-License-Identifier: MIT
#pragma once

#include "controls.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// The panel's one window: its controls with their starting values, and nothing else. The
// logic reaches them through FormControls; the events are bound in bindEvents().
class Form1 : public QWidget {
    Q_OBJECT

public:
    explicit Form1(QWidget *parent = nullptr);

    // The controls under their designed names; the window alone may replace them.
    QGroupBox *Frame1() const { return m_Frame1; } // frames the whole panel
    QGroupBox *Frame2() const { return m_Frame2; } // relay A
    QGroupBox *Frame3() const { return m_Frame3; } // relay B
    QGroupBox *Frame4() const { return m_Frame4; } // relay C
    QGroupBox *Frame5() const { return m_Frame5; } // DSR
    QGroupBox *Frame6() const { return m_Frame6; } // CTS
    QGroupBox *Frame7() const { return m_Frame7; } // DCD
    QGroupBox *Frame8() const { return m_Frame8; } // RI, the power supply

    QCheckBox *Check1() const { return m_Check1; } // relay switches
    QCheckBox *Check2() const { return m_Check2; }
    QCheckBox *Check3() const { return m_Check3; }
    QCheckBox *Check4() const { return m_Check4; } // input indicators
    QCheckBox *Check5() const { return m_Check5; }
    QCheckBox *Check6() const { return m_Check6; }
    QCheckBox *Check7() const { return m_Check7; }

    QLineEdit *Text1() const { return m_Text1; } // relay state texts
    QLineEdit *Text2() const { return m_Text2; }
    QLineEdit *Text3() const { return m_Text3; }

    QComboBox *Combo1() const { return m_Combo1; } // port
    QComboBox *Combo2() const { return m_Combo2; } // baud rate
    QComboBox *Combo3() const { return m_Combo3; } // parity
    QComboBox *Combo4() const { return m_Combo4; } // data bits
    QComboBox *Combo5() const { return m_Combo5; } // stop bits
    QComboBox *Combo6() const { return m_Combo6; } // buffer

    QPushButton *Command1() const { return m_Command1; } // "Otevřít COM"
    QPushButton *Command3() const { return m_Command3; } // "Ukončit program"
    QLabel *Label1() const { return m_Label1; }          // status
    QTimer *Timer1() const { return m_Timer1; }          // paces the poll cycle

    // The controls by what they stand for.
    QComboBox *selector(Selector which) const;
    QCheckBox *relaySwitch(Relay relay) const;
    QLineEdit *stateText(Relay relay) const;
    QCheckBox *indicator(Indicator which) const;

    // Writes the status label, wide enough for its caption, with the reason as its tooltip.
    void showStatus(const QString &caption, const QString &reason);
    // The reason the status label's tooltip gives, as plain text; empty when it has none.
    QString statusReason() const { return m_statusReason; }
    // A remote door's word on itself, shown in the status's tooltip below the reason.
    void setNetworkNotice(const QString &text);

signals:
    // The window is being closed any way other than by Command3.
    void unload();
    // The status label was written.
    void statusShown();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void showStatusTip();

    QGroupBox *m_Frame1 = nullptr;
    QGroupBox *m_Frame2 = nullptr;
    QGroupBox *m_Frame3 = nullptr;
    QGroupBox *m_Frame4 = nullptr;
    QGroupBox *m_Frame5 = nullptr;
    QGroupBox *m_Frame6 = nullptr;
    QGroupBox *m_Frame7 = nullptr;
    QGroupBox *m_Frame8 = nullptr;
    QCheckBox *m_Check1 = nullptr;
    QCheckBox *m_Check2 = nullptr;
    QCheckBox *m_Check3 = nullptr;
    QCheckBox *m_Check4 = nullptr;
    QCheckBox *m_Check5 = nullptr;
    QCheckBox *m_Check6 = nullptr;
    QCheckBox *m_Check7 = nullptr;
    QLineEdit *m_Text1 = nullptr;
    QLineEdit *m_Text2 = nullptr;
    QLineEdit *m_Text3 = nullptr;
    QComboBox *m_Combo1 = nullptr;
    QComboBox *m_Combo2 = nullptr;
    QComboBox *m_Combo3 = nullptr;
    QComboBox *m_Combo4 = nullptr;
    QComboBox *m_Combo5 = nullptr;
    QComboBox *m_Combo6 = nullptr;
    QPushButton *m_Command1 = nullptr;
    QPushButton *m_Command3 = nullptr;
    QLabel *m_Label1 = nullptr;
    QTimer *m_Timer1 = nullptr;
    QString m_statusReason;
    QString m_networkNotice;
};
