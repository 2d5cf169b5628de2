// SPDX-License-Identifier: MIT
#include "panel_main.h"

#include "command_line.h"
#include "guardian_client.h"
#include "panel_application.h"
#include "panel_bus.h"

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

int runPanel(int argc, char *argv[], LineLibrarySeams seams)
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
    seams.guardian = guardian.get();
    SerialLineLibrary lines(DeviceMap::fromProcessEnvironment(), std::move(seams));
    PanelApplication panel(lines);
    const PanelBus bus(panel);
    panel.show(options);
    return app.exec();
}
