// SPDX-License-Identifier: MIT
#include "guardian_program.h"

#include <QCoreApplication>
#include <QFileInfo>

std::string guardianProgram()
{
    const QString directory = QCoreApplication::applicationDirPath();
    // A build tree's copy beside the executable comes first; otherwise the installed path is made
    // absolute and returned even if nothing is there.
    const QString beside = directory + QLatin1String("/kambulot-guardian");
    if (QFileInfo(beside).isExecutable())
        return beside.toStdString();
    return QFileInfo(directory + QLatin1String("/" KAMBULOT_GUARDIAN_FROM_BINDIR))
        .absoluteFilePath()
        .toStdString();
}
