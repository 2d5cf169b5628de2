// SPDX-License-Identifier: MIT
#include "panel_main.h"

int main(int argc, char *argv[])
{
    // The whole run, and its exit status, come from runPanel.
    return runPanel(argc, argv);
}
