// SPDX-License-Identifier: MIT
#pragma once

#include <QLoggingCategory>

// Every routine call with its port, arguments and result, and each device's open and close.
// Off by default; QT_LOGGING_RULES="kambulot.lines.debug=true" switches it on (to stderr).
Q_DECLARE_LOGGING_CATEGORY(lcLines)
