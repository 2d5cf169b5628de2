// SPDX-License-Identifier: MIT
// Sends itself more termination signals than the signal pipe holds, with no event loop to drain
// it, and says how many it sent once every handler has returned:
//   signal_flood COUNT
#include "termination_signals.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    if (argc != 2)
        return 2;
    TerminationSignals::install();
    const long count = std::strtol(argv[1], nullptr, 10);
    for (long sent = 0; sent < count; ++sent)
        std::raise(SIGTERM);
    std::printf("%ld\n", count);
    return 0;
}
