// SPDX-License-Identifier: MIT
// LD_PRELOAD shim that gives pseudo-terminals modem lines, for running the real program (and its
// guardian) on a device with real descriptors. The Linux pty driver refuses the modem ioctls;
// on the devices KAMBULOT_MODEM_PTYS names (colon-separated paths), this answers them instead,
// like a DB-9 loopback plug (DTR drives DSR, DCD and RI; RTS drives CTS), and appends each
// change of an output to KAMBULOT_MODEM_LOG as "<pid> <device> <line> <on|off>". A close
// changes nothing, as with ftdi_sio, which keeps a break standing through a close: what the
// log says last is what the relays would show after the program has gone.
// The exclusive mode (TIOCEXCL) is answered here and not passed on: the kernel keeps a pty's
// exclusive flag while its master is open, past the slave's last close, where a serial port's
// goes with its last close; a killed program would leave the pty closed to all but root.
// KAMBULOT_MODEM_HANG names a file: while it holds a process's number, that process's reads of
// the lines (TIOCMGET) block, as on an adapter whose driver has wedged: a hung tick.
// Only async-signal-safe calls on the way of an ioctl: the fatal-signal handler makes them.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace {

using Ioctl = int (*)(int, unsigned long, ...);
Ioctl s_real = nullptr;
char s_devices[4096];
char s_log[4096];
char s_hang[4096];
int s_lines = 0; // TIOCM_DTR | TIOCM_RTS as last set, and the break as TIOCM_ST

__attribute__((constructor)) void setUp()
{
    s_real = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    if (const char *devices = std::getenv("KAMBULOT_MODEM_PTYS"))
        std::snprintf(s_devices, sizeof s_devices, "%s", devices);
    if (const char *log = std::getenv("KAMBULOT_MODEM_LOG"))
        std::snprintf(s_log, sizeof s_log, "%s", log);
    if (const char *hang = std::getenv("KAMBULOT_MODEM_HANG"))
        std::snprintf(s_hang, sizeof s_hang, "%s", hang);
}

// Decimal digits of a number, most significant first; returns how many.
size_t decimal(unsigned value, char *digits)
{
    char reversed[12];
    size_t n = 0;
    for (; n == 0 || value; value /= 10)
        reversed[n++] = char('0' + value % 10);
    for (size_t i = 0; i < n; ++i)
        digits[i] = reversed[n - 1 - i];
    return n;
}

bool hangingHere()
{
    if (!*s_hang)
        return false;
    const int fd = ::open(s_hang, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[16] = {};
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    char pid[12];
    const size_t digits = decimal(unsigned(::getpid()), pid);
    return length >= ssize_t(digits) && std::memcmp(text, pid, digits) == 0 &&
           (length == ssize_t(digits) || text[digits] == '\n');
}

// The device's path when the descriptor is one of those named, else empty.
bool named(int fd, char *path, size_t size)
{
    char link[32] = "/proc/self/fd/";
    const size_t at = std::strlen(link);
    link[at + decimal(unsigned(fd), link + at)] = 0;
    const ssize_t length = ::readlink(link, path, size - 1);
    if (length <= 0)
        return false;
    path[length] = 0;
    for (const char *entry = s_devices; *entry;) {
        const char *end = std::strchr(entry, ':');
        const size_t entryLength = end ? size_t(end - entry) : std::strlen(entry);
        if (entryLength == size_t(length) && std::strncmp(entry, path, entryLength) == 0)
            return true;
        entry += entryLength + (end ? 1 : 0);
    }
    return false;
}

void record(const char *device, const char *line, bool on)
{
    if (!*s_log)
        return;
    char text[512];
    size_t at = decimal(unsigned(::getpid()), text);
    for (const char *part : {" ", device, " ", line, on ? " on\n" : " off\n"}) {
        const size_t length = std::strlen(part);
        if (at + length >= sizeof text)
            return;
        std::memcpy(text + at, part, length);
        at += length;
    }
    const int fd = ::open(s_log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    [[maybe_unused]] const ssize_t written = ::write(fd, text, at);
    ::close(fd);
}

void change(const char *device, int bits, bool on)
{
    for (const auto &[bit, name] :
         {std::pair{TIOCM_DTR, "DTR"}, std::pair{TIOCM_RTS, "RTS"}, std::pair{TIOCM_ST, "TXD"}}) {
        if (bits & bit) {
            s_lines = on ? s_lines | bit : s_lines & ~bit;
            record(device, name, on);
        }
    }
}

} // namespace

extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);

    char device[256];
    const bool modem = request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS ||
                       request == TIOCMBIC || request == TIOCSBRK || request == TIOCCBRK ||
                       request == TIOCEXCL || request == TIOCNXCL;
    if (!modem || !named(fd, device, sizeof device))
        return s_real(fd, request, argument);
    int *bits = static_cast<int *>(argument);
    switch (request) {
    case TIOCMGET:
        while (hangingHere()) {
            const timespec pause{0, 50'000'000};
            ::nanosleep(&pause, nullptr);
        }
        *bits = (s_lines & (TIOCM_DTR | TIOCM_RTS)) |
                ((s_lines & TIOCM_DTR) ? TIOCM_DSR | TIOCM_CD | TIOCM_RI : 0) |
                ((s_lines & TIOCM_RTS) ? TIOCM_CTS : 0);
        break;
    case TIOCMSET:
        change(device, ~*bits & s_lines & (TIOCM_DTR | TIOCM_RTS), false);
        change(device, *bits & (TIOCM_DTR | TIOCM_RTS), true);
        break;
    case TIOCMBIS:
        change(device, *bits & (TIOCM_DTR | TIOCM_RTS), true);
        break;
    case TIOCMBIC:
        change(device, *bits & (TIOCM_DTR | TIOCM_RTS), false);
        break;
    case TIOCSBRK:
        change(device, TIOCM_ST, true);
        break;
    case TIOCCBRK:
        change(device, TIOCM_ST, false);
        break;
    }
    return 0;
}
