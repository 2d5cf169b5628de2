// SPDX-License-Identifier: MIT
// Writes the kept state over and over, as the service does when its relays change, numbering
// each (the wall-clock field counts) until it is killed: for the test that a kill at any
// moment leaves a whole state. Usage: state_writer DIRECTORY FIRST-NUMBER
#include "kept_state.h"
#include "state_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    KeptState state;
    state.bootId = "00000000-0000-0000-0000-000000000000";
    state.device = "/dev/ttyUSB0";
    const StateFile file(argv[1], "relays.state", StateFile::Sync::Durable);
    for (long long number = std::atoll(argv[2]);; ++number) {
        state.wallMs = number;
        state.bootMs = number;
        state.relays = {number % 2 == 1, number % 3 == 0, std::nullopt};
        if (const int error = file.write(state.text())) {
            std::fprintf(stderr, "state_writer: %s\n", std::strerror(error));
            return 1;
        }
        if (number == std::atoll(argv[2])) {
            std::puts("first"); // the test kills from here on
            std::fflush(stdout);
        }
    }
}
