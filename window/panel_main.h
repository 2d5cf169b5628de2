// SPDX-License-Identifier: MIT
#pragma once

#include "serial_line_library.h"

// The program from its command line to its exit status: the guardian, the line library over
// the ports RS232_COM<n> names, the window with everything bound, the D-Bus interface. main()
// runs it as it is; the bench build runs it with a seam of its own.
int runPanel(int argc, char *argv[], LineLibrarySeams seams = {});
