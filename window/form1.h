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

    QGroupBox *Frame1 = nullptr; // frames the whole panel
    QGroupBox *Frame2 = nullptr; // relay A
    QGroupBox *Frame3 = nullptr; // relay B
    QGroupBox *Frame4 = nullptr; // relay C
    QGroupBox *Frame5 = nullptr; // DSR
    QGroupBox *Frame6 = nullptr; // CTS
    QGroupBox *Frame7 = nullptr; // DCD
    QGroupBox *Frame8 = nullptr; // RI, the power supply

    QCheckBox *Check1 = nullptr; // relay switches
    QCheckBox *Check2 = nullptr;
    QCheckBox *Check3 = nullptr;
    QCheckBox *Check4 = nullptr; // input indicators
    QCheckBox *Check5 = nullptr;
    QCheckBox *Check6 = nullptr;
    QCheckBox *Check7 = nullptr;

    QLineEdit *Text1 = nullptr; // relay state texts
    QLineEdit *Text2 = nullptr;
    QLineEdit *Text3 = nullptr;

    QComboBox *Combo1 = nullptr; // port
    QComboBox *Combo2 = nullptr; // baud rate
    QComboBox *Combo3 = nullptr; // parity
    QComboBox *Combo4 = nullptr; // data bits
    QComboBox *Combo5 = nullptr; // stop bits
    QComboBox *Combo6 = nullptr; // buffer

    QPushButton *Command1 = nullptr; // "Otevřít COM"
    QPushButton *Command3 = nullptr; // "Ukončit program"
    QLabel *Label1 = nullptr;        // status
    QTimer *Timer1 = nullptr;        // paces the poll cycle

    // The controls by what they stand for.
    QComboBox *selector(Selector which) const;
    QCheckBox *relaySwitch(Relay relay) const;
    QLineEdit *stateText(Relay relay) const;
    QCheckBox *indicator(Indicator which) const;

    // Writes the status label, wide enough for its caption, with the reason as its tooltip.
    void showStatus(const QString &caption, const QString &reason);
    // The reason the status label's tooltip gives, as plain text; empty when it has none.
    QString statusReason() const { return m_statusReason; }

signals:
    // The window is being closed any way other than by Command3.
    void unload();
    // The status label was written.
    void statusShown();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QString m_statusReason;
};
