#include "event_binding.h"

#include "form1.h"
#include "line_control.h"

#include <QPushButton>

void bindEvents(Form1 &form, LineControl &logic)
{
    QObject::connect(form.Command1, &QPushButton::clicked, &form, [&logic] { logic.openPort(); });
}
