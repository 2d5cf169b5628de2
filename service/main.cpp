// SPDX-License-Identifier: MIT
#include "service_main.h"

int main(int argc, char *argv[])
{
    // The whole run happens in runService, and its result is the process's exit status.
    return runService(argc, argv);
}
