// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

// One record of everything the logic did, library calls and control writes alike, in order.
using Journal = QStringList;
