// SPDX-License-Identifier: MIT
// Makes a pseudo-terminal for the service in the guest and holds its master end until it is
// killed: prints the slave's path, which the dialout group may open, as a serial port is.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

int main()
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::fprintf(stderr, "hold_pty: no pseudo-terminal: %s\n", std::strerror(errno));
        return 1;
    }
    const char *slave = ::ptsname(master);
    const group *dialout = ::getgrnam("dialout");
    if (!slave || !dialout || ::chown(slave, 0, dialout->gr_gid) != 0 ||
        ::chmod(slave, 0660) != 0) {
        std::fprintf(stderr, "hold_pty: can't give the slave to dialout: %s\n",
                     std::strerror(errno));
        return 1;
    }
    std::printf("%s\n", slave);
    std::fflush(stdout);
    for (;;)
        ::pause();
}
