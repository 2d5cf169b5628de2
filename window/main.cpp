#include "event_binding.h"
#include "form1.h"
#include "form_controls.h"
#include "line_control.h"
#include "serial_line_library.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    SerialLineLibrary lines(DeviceMap::fromProcessEnvironment());
    Form1 form;
    FormControls controls(form);
    LineControl logic(lines, controls);
    bindEvents(form, logic);
    form.show();
    return app.exec();
}
