// SPDX-License-Identifier: MIT
#include "line_trace.h"

// Info and above are on by default; debug messages need a logging rule.
Q_LOGGING_CATEGORY(lcLines, "kambulot.lines", QtInfoMsg)
