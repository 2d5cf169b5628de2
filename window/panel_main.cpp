// SPDX-License-Identifier: MIT
#include "panel_main.h"

#include "command_line.h"
#include "guardian_client.h"
#include "panel_application.h"
#include "panel_bus.h"
#include "panel_remote.h"
#include "termination_signals.h"

#include <QApplication>
#include <QFileInfo>

namespace {

// Beside the executable in a build tree; once installed, in the library directory as seen from
// the executable's, so that a package, any install prefix and a moved tree all find it.
std::string guardianProgram()
{
    const QString directory = QCoreApplication::applicationDirPath();
    const QString beside = directory + QLatin1String("/kambulot-guardian");
    if (QFileInfo(beside).isExecutable())
        return beside.toStdString();
    return QFileInfo(directory + QLatin1String("/" KAMBULOT_GUARDIAN_FROM_BINDIR))
        .absoluteFilePath()
        .toStdString();
}

} // namespace

int runPanel(int argc, char *argv[], LineLibrarySeams seams)
{
    // Before anything that can block (the toolkit may wait on an unanswering session bus): a
    // termination signal from then on ends the program through its close sequence.
    TerminationSignals::install();
    QCoreApplication::setApplicationName(QStringLiteral("kambulot"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KAMBULOT_VERSION));
    if (asksForHelpOrVersion(argc, argv)) {
        const QCoreApplication app(argc, argv); // no display needed for these
        return printHelpOrVersion(app);
    }
    QApplication app(argc, argv);
    const StartOptions options = readCommandLine(app);
    // Started before any port is opened.
    Guardian guardian(guardianProgram());
    seams.guardian = &guardian;
    SerialLineLibrary lines(DeviceMap::fromProcessEnvironment(), std::move(seams));
    PanelApplication panel(lines);
    PanelRemote remote(panel);
    const PanelBus bus(remote);
    panel.show(options);
    return app.exec();
}
