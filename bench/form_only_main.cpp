// SPDX-License-Identifier: MIT
// A second reference for the benchmarks: the panel's window exactly as built (captions, fonts,
// items, timer), with no logic, serial library, event binding or signal handling behind it.
#include "form1.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Form1 form;
    form.show();
    return app.exec();
}
