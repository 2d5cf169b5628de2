// SPDX-License-Identifier: MIT
#include "command_line.h"
#include "guardian_client.h"
#include "panel_application.h"
#include "panel_bus.h"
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
    QCoreApplication::setApplicationName(QStringLiteral("kambulot"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KAMBULOT_VERSION));
    if (asksForHelpOrVersion(argc, argv)) {
        const QCoreApplication app(argc, argv); // no display needed for these
        return printHelpOrVersion(app);
    }
    QApplication app(argc, argv);
    const StartOptions options = readCommandLine(app);
    // Started before any port is opened.
    const std::unique_ptr<Guardian> guardian = Guardian::start(guardianProgram());
    SerialLineLibrary lines(DeviceMap::fromProcessEnvironment(), {.guardian = guardian.get()});
    PanelApplication panel(lines);
    const PanelBus bus(panel);
    panel.show(options);
    return app.exec();
}
