// SPDX-License-Identifier: MIT
#pragma once

#include <QProcessEnvironment>

// The environment for the real program under test: this process's, with every port on the
// loopback plug (a test names its own device where it needs one). However the test was started,
// by ctest or by hand, no port falls back to the machine's own serial devices.
inline QProcessEnvironment panelEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (int port = 1; port <= 7; ++port)
        env.insert(QStringLiteral("RS232_COM%1").arg(port), QStringLiteral("loopback"));
    return env;
}
