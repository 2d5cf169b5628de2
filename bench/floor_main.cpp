// SPDX-License-Identifier: MIT
// The toolkit's floor for the benchmarks: a Qt Widgets window with the panel's 28 controls
// (8 frames, 7 check boxes, 3 text boxes, 6 combo boxes, 2 buttons, a label and a 1000 ms
// timer) and nothing else: no fonts, items, logic or serial port.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("FLOOR"));
    window.setFixedSize(408, 239);
    auto *outer = new QGroupBox(&window);
    outer->setGeometry(8, 0, 393, 233);
    for (int i = 0; i < 7; ++i) {
        auto *frame = new QGroupBox(QStringLiteral("Frame"), outer);
        frame->setGeometry(104 + (i % 3) * 96, 16 + (i / 3) * 70, 81, 60);
        new QCheckBox(QStringLiteral("Check"), frame);
        if (i < 3)
            (new QLineEdit(frame))->setGeometry(8, 24, 65, 19);
    }
    for (int i = 0; i < 6; ++i)
        (new QComboBox(outer))->setGeometry(8, 24 + i * 24, 81, 22);
    (new QPushButton(QStringLiteral("Open"), outer))->setGeometry(8, 176, 81, 25);
    (new QPushButton(QStringLiteral("Exit"), outer))->setGeometry(264, 184, 121, 41);
    (new QLabel(QStringLiteral("Label"), outer))->setGeometry(16, 208, 65, 17);
    QTimer timer;
    timer.start(1000);
    window.show();
    return app.exec();
}
