#include "panel_application.h"
#include "serial_line_library.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    SerialLineLibrary lines(DeviceMap::fromProcessEnvironment());
    PanelApplication panel(lines);
    panel.show();
    return app.exec();
}
