// SPDX-License-Identifier: MIT
#pragma once

// kambulotd from its command line to its exit status.
int runService(int argc, char *argv[]);
