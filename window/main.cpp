// SPDX-License-Identifier: MIT
#include "guardian_client.h"
#include "panel_application.h"
#include "serial_line_library.h"

#include <QApplication>
#include <QFileInfo>

namespace {

// Beside the executable in a build tree, in the library directory once installed.
std::string guardianProgram()
{
    const QString beside = QCoreApplication::applicationDirPath() + "/kambulot-guardian";
    return QFileInfo(beside).isExecutable() ? beside.toStdString() : KAMBULOT_GUARDIAN;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // Started before any port is opened.
    const std::unique_ptr<Guardian> guardian = Guardian::start(guardianProgram());
    SerialLineLibrary lines(DeviceMap::fromProcessEnvironment(), {.guardian = guardian.get()});
    PanelApplication panel(lines);
    panel.show();
    return app.exec();
}
