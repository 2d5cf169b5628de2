// SPDX-License-Identifier: MIT
// LD_PRELOAD shim that makes one directory behave like a disk in trouble, for running the real
// service against it. KAMBULOT_DISK_DIR names the directory (its files and below).
// - KAMBULOT_DISK_HANG names a file: while it exists, fsync and fdatasync of a file in the
//   directory (or of the directory itself) block, as on a disk that has hung; the first to
//   block creates "<that file>.entered", so the test knows a sync is held.
// - KAMBULOT_DISK_FULL names a file: while it exists, a rename into the directory fails with
//   ENOSPC, as on a full disk (a record can't be put in place).
// Nothing else changes: every other call goes to the system as it is.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <time.h>
#include <unistd.h>
#include <utility>

namespace {

char s_dir[PATH_MAX];
char s_hang[PATH_MAX];
char s_full[PATH_MAX];

__attribute__((constructor)) void setUp()
{
    for (const auto &[variable, into] :
         {std::pair{"KAMBULOT_DISK_DIR", s_dir}, std::pair{"KAMBULOT_DISK_HANG", s_hang},
          std::pair{"KAMBULOT_DISK_FULL", s_full}}) {
        if (const char *value = std::getenv(variable))
            std::snprintf(into, PATH_MAX, "%s", value);
    }
}

bool exists(const char *path)
{
    return *path && ::access(path, F_OK) == 0;
}

bool inDirectory(const char *path)
{
    const size_t length = std::strlen(s_dir);
    return length > 0 && std::strncmp(path, s_dir, length) == 0 &&
           (path[length] == '/' || path[length] == 0);
}

bool descriptorInDirectory(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t length = ::readlink(link, path, sizeof path - 1);
    if (length <= 0)
        return false;
    path[length] = 0;
    return inDirectory(path);
}

void holdWhileHung(int fd)
{
    if (!exists(s_hang) || !descriptorInDirectory(fd))
        return;
    char entered[PATH_MAX + 16];
    std::snprintf(entered, sizeof entered, "%s.entered", s_hang);
    const int mark = ::open(entered, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (mark >= 0)
        ::close(mark);
    while (exists(s_hang)) {
        const timespec pause{0, 20'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

template <typename Call> Call real(const char *name)
{
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd)
{
    holdWhileHung(fd);
    return real<int (*)(int)>("fsync")(fd);
}

extern "C" int fdatasync(int fd)
{
    holdWhileHung(fd);
    return real<int (*)(int)>("fdatasync")(fd);
}

extern "C" int rename(const char *from, const char *to)
{
    if (exists(s_full) && inDirectory(to)) {
        errno = ENOSPC;
        return -1;
    }
    return real<int (*)(const char *, const char *)>("rename")(from, to);
}
