// SPDX-License-Identifier: MIT
#include "event_binding.h"

#include "form1.h"
#include "line_control.h"

#include <QPushButton>
#include <QTimer>

void bindEvents(Form1 &form, LineControl &logic, std::function<void()> endProgram)
{
    QObject::connect(form.Command1(), &QPushButton::clicked, &form, [&logic] { logic.openPort(); });
    QObject::connect(form.Timer1(), &QTimer::timeout, &form, [&logic] { logic.pollTick(); });

    // Both roads out stop the timer before the close sequence starts, so no tick follows it.
    QObject::connect(form.Command3(), &QPushButton::clicked, &form,
                     [&form, &logic, endProgram = std::move(endProgram)] {
                         form.Timer1()->stop();
                         logic.closeDown();
                         endProgram();
                     });
    QObject::connect(&form, &Form1::unload, &form, [&form, &logic] {
        form.Timer1()->stop();
        logic.closeDown();
    });
}
