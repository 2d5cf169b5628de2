// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Where the guardian is: beside the executable in a build tree; once installed, in the library
// directory as seen from the executable's, so that a package, any install prefix and a moved
// tree all find it.
std::string guardianProgram();
