#include "event_binding.h"
#include "form1.h"
#include "form_controls.h"
#include "line_control.h"
#include "serial_line_library.h"
#include "termination_signals.h"

#include <QApplication>
#include <QSessionManager>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    SerialLineLibrary lines(DeviceMap::fromProcessEnvironment());
    Form1 form;
    FormControls controls(form);
    LineControl logic(lines, controls);
    bindEvents(form, logic, [] { QCoreApplication::exit(0); });

    // A polite kill and the end of the desktop session close the window like its close box
    // does, so the relays are switched off on those roads too.
    TerminationSignals terminations;
    QObject::connect(&terminations, &TerminationSignals::received, &form, &QWidget::close);
#if QT_CONFIG(sessionmanager)
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &form, &QWidget::close,
                     Qt::QueuedConnection);
#endif
    // Whatever else ends the event loop, the outputs still go off (a no-op after the above).
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &form, [&logic] { logic.closeDown(); });

    form.show();
    return app.exec();
}
