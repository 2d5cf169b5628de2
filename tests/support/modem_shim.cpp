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
// KAMBULOT_MODEM_INPUTS names a file that drives the inputs instead of the plug, as a driver
// sees them: "<DSR> <CTS> <DCD> <RI> <dsr> <cts> <dcd> <rng>", four levels (0 or 1), then the
// driver's counts of changes of each, which the test raises with the levels (by more than one
// for pulses faster than the program could read). Counts that come later, as a USB adapter's
// do with its status packets, follow as "<when> <line> <count>" lines (the line 0 to 3): from
// that moment (CLOCK_MONOTONIC, in ms) on, the driver shows that count for that line. Then
// TIOCGICOUNT answers the counts shown now and TIOCMIWAIT waits, as the kernel's does, for a masked
// line's count to differ from what it was as the wait began; a signal ends the wait with EINTR, a
// hang-up with EIO. The test replaces the file (rename) for each change.
// KAMBULOT_MODEM_EVENTS=refuse refuses both calls, as a driver without change events does (so does
// the pty itself when no file is named), and refuse-wait only TIOCMIWAIT, as a driver that counts
// but can't wake a waiter. KAMBULOT_MODEM_FAULT names a file: while it holds "<call> <errno>"
// (TIOCMGET, TIOCGICOUNT or TIOCMIWAIT, and a number), that call fails with that error, as a USB
// control transfer sometimes does while the adapter stays plugged in. Only async-signal-safe calls
// on the way of the fatal-signal handler's ioctls.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/inotify.h>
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
char s_inputs[4096];
char s_fault[4096];
bool s_refuseEvents = false;
bool s_refuseWait = false;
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
    if (const char *inputs = std::getenv("KAMBULOT_MODEM_INPUTS"))
        std::snprintf(s_inputs, sizeof s_inputs, "%s", inputs);
    if (const char *fault = std::getenv("KAMBULOT_MODEM_FAULT"))
        std::snprintf(s_fault, sizeof s_fault, "%s", fault);
    const char *events = std::getenv("KAMBULOT_MODEM_EVENTS");
    s_refuseEvents = events && std::strcmp(events, "refuse") == 0;
    s_refuseWait = events && std::strcmp(events, "refuse-wait") == 0;
}

// The inputs as the file gives them: levels as TIOCM_* bits, and the four counts the driver
// shows now; and when the next counts are due, if any are still to come (-1 if none). A missing
// or unreadable file: all inactive, nothing counted.
struct Inputs {
    int levels = 0;
    unsigned counts[4] = {};
    long long nextDueMs = -1;
};

long long monotonicMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1'000'000;
}

Inputs readInputs()
{
    Inputs inputs;
    const int fd = ::open(s_inputs, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return inputs;
    char text[4096] = {};
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    constexpr size_t kFields = 8 + 3 * 256;
    long long fields[kFields] = {};
    size_t field = 0;
    bool inNumber = false;
    for (ssize_t i = 0; i < length && field < kFields; ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            fields[field] = fields[field] * 10 + (text[i] - '0');
            inNumber = true;
        } else if (inNumber) {
            ++field;
            inNumber = false;
        }
    }
    if (inNumber)
        ++field;
    constexpr int kBits[] = {TIOCM_DSR, TIOCM_CTS, TIOCM_CD, TIOCM_RI};
    for (int i = 0; i < 4; ++i) {
        if (fields[i])
            inputs.levels |= kBits[i];
        inputs.counts[i] = unsigned(fields[4 + i]);
    }
    // Later counts, each line's in the order they come due: the last one due is what the
    // driver shows.
    const long long now = monotonicMs();
    for (size_t at = 8; at + 3 <= field; at += 3) {
        const long long due = fields[at];
        const long long line = fields[at + 1];
        if (line < 0 || line > 3)
            continue;
        if (due > now) {
            if (inputs.nextDueMs < 0 || due < inputs.nextDueMs)
                inputs.nextDueMs = due;
            continue;
        }
        inputs.counts[line] = unsigned(fields[at + 2]);
    }
    return inputs;
}

// Whether this call is to fail now, and with what error.
int faultFor(const char *call)
{
    if (!*s_fault)
        return 0;
    const int fd = ::open(s_fault, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[64] = {};
    const ssize_t length = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    const size_t name = std::strlen(call);
    if (length <= ssize_t(name) || std::strncmp(text, call, name) != 0 || text[name] != ' ')
        return 0;
    return std::atoi(text + name + 1);
}

// The directory part of the inputs file, where its replacements show.
void directoryOf(const char *path, char *directory, size_t size)
{
    std::snprintf(directory, size, "%s", path);
    char *slash = std::strrchr(directory, '/');
    if (slash == directory)
        slash[1] = 0;
    else if (slash)
        *slash = 0;
    else
        std::snprintf(directory, size, ".");
}

bool countsDiffer(const Inputs &a, const Inputs &b, int mask)
{
    constexpr int kBits[] = {TIOCM_DSR, TIOCM_CTS, TIOCM_CD, TIOCM_RI};
    for (int i = 0; i < 4; ++i) {
        if ((mask & kBits[i]) && a.counts[i] != b.counts[i])
            return true;
    }
    return false;
}

// The inotify instance a thread waits on, kept from one wait to the next: closing one waits
// for a grace period of the kernel's (about 10 ms here), a delay no driver's wait has.
struct InputsWatch {
    int fd = -1;
    ~InputsWatch()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
thread_local InputsWatch t_inputsWatch;

// TIOCMIWAIT: sleeps until the file is replaced with a masked count changed.
int waitForChange(int fd, int mask)
{
    if (t_inputsWatch.fd < 0) {
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch < 0)
            return -1;
        char directory[4096];
        directoryOf(s_inputs, directory, sizeof directory);
        if (::inotify_add_watch(watch, directory, IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
            const int error = errno;
            ::close(watch);
            errno = error;
            return -1;
        }
        t_inputsWatch.fd = watch;
    }
    const int watch = t_inputsWatch.fd;
    char events[4096];
    // What an earlier wait left unread: the counts below decide, not the events.
    while (::read(watch, events, sizeof events) > 0) {
    }
    const Inputs began = readInputs();
    for (;;) {
        // Counts still to come wake the wait when they come due, as a status packet would.
        const Inputs now = readInputs();
        const int timeout =
            now.nextDueMs < 0 ? -1 : int(std::max(0LL, now.nextDueMs - monotonicMs()) + 1);
        pollfd waits[2] = {{watch, POLLIN, 0}, {fd, 0, 0}};
        if (::poll(waits, 2, timeout) < 0)
            return -1; // EINTR: a signal, as the kernel's wait ends
        if (waits[1].revents & (POLLHUP | POLLERR)) {
            errno = EIO;
            return -1;
        }
        if (waits[0].revents & POLLIN) {
            while (::read(watch, events, sizeof events) > 0) {
            }
        }
        if (countsDiffer(readInputs(), began, mask))
            return 0;
    }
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
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    char micros[32] = {};
    const unsigned long long us =
        (unsigned long long)now.tv_sec * 1'000'000ULL + (unsigned long long)now.tv_nsec / 1000;
    {
        char reversed[32];
        size_t n = 0;
        for (unsigned long long v = us; n == 0 || v; v /= 10)
            reversed[n++] = char('0' + v % 10);
        for (size_t i = 0; i < n; ++i)
            micros[i] = reversed[n - 1 - i];
    }
    char text[512];
    size_t at = decimal(unsigned(::getpid()), text);
    const char *level = on ? " on " : " off ";
    const char *micro = micros;
    for (const char *part : {" ", device, " ", line, level, micro, "\n"}) {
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
    const bool events = request == TIOCMIWAIT || request == TIOCGICOUNT;
    const bool modem = request == TIOCMGET || request == TIOCMSET || request == TIOCMBIS ||
                       request == TIOCMBIC || request == TIOCSBRK || request == TIOCCBRK ||
                       request == TIOCEXCL || request == TIOCNXCL || events;
    if (!modem || !named(fd, device, sizeof device))
        return s_real(fd, request, argument);
    const char *call = request == TIOCMIWAIT    ? "TIOCMIWAIT"
                       : request == TIOCGICOUNT ? "TIOCGICOUNT"
                       : request == TIOCMGET    ? "TIOCMGET"
                                                : "";
    if (const int error = *call ? faultFor(call) : 0) {
        errno = error;
        return -1;
    }
    if (events) {
        if (s_refuseEvents || (s_refuseWait && request == TIOCMIWAIT)) {
            errno = EINVAL;
            return -1;
        }
        if (!*s_inputs)
            return s_real(fd, request, argument); // the pty refuses them
        if (request == TIOCMIWAIT)
            return waitForChange(fd, int(reinterpret_cast<intptr_t>(argument)));
        const Inputs inputs = readInputs();
        auto *counts = static_cast<serial_icounter_struct *>(argument);
        *counts = {};
        counts->dsr = int(inputs.counts[0]);
        counts->cts = int(inputs.counts[1]);
        counts->dcd = int(inputs.counts[2]);
        counts->rng = int(inputs.counts[3]);
        return 0;
    }
    int *bits = static_cast<int *>(argument);
    switch (request) {
    case TIOCMGET:
        while (hangingHere()) {
            const timespec pause{0, 50'000'000};
            ::nanosleep(&pause, nullptr);
        }
        if (*s_inputs)
            *bits = (s_lines & (TIOCM_DTR | TIOCM_RTS)) | readInputs().levels;
        else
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
