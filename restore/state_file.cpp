// SPDX-License-Identifier: MIT
#include "state_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The read loop below stops once the gathered text grows past this size.
constexpr size_t kLongestRecord = 65536; // no record of ours is this long

// The caller passes errno before this close runs, so the error reported is the failed call's, not
// close's.
int closeKeeping(int fd, int error)
{
    ::close(fd);
    return error;
}

} // namespace

int StateFile::syncDirectory() const
{
    // O_DIRECTORY refuses anything that is not a directory. Syncing the directory is what puts the
    // rename or unlink itself on the disk.
    const int fd = ::open(m_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int result = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return result;
}

int StateFile::write(const std::string &text) const
{
    // The temporary sits in the same directory, so rename can replace the record in one step.
    const std::string temporary = path() + ".new";
    // One left by a write that was killed: whatever it is (a link too), only the name goes.
    if (::unlink(temporary.c_str()) != 0 && errno != ENOENT)
        return errno;
    // O_EXCL fails if anything stands at the name again after the unlink, and O_NOFOLLOW never
    // follows a link there. Mode 0600 limits the file to its owner.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    int error = 0;
    // A short write goes on from where it stopped. A write of zero bytes becomes EIO, so the loop
    // can't spin forever.
    for (size_t written = 0; written < text.size() && !error;) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            error = n < 0 ? errno : EIO;
        else
            written += size_t(n);
    }
    // The data is synced before the rename, so the record's name never points at text that is not
    // on the disk.
    if (!error && m_sync == Sync::Durable && ::fsync(fd) != 0)
        error = errno;
    // An error from close is kept only when no earlier step failed.
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temporary.c_str(), path().c_str()) != 0)
        error = errno;
    // Any failure removes the temporary. The record at path() is untouched, because the rename
    // either did not run or did not happen.
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    return m_sync == Sync::Durable ? syncDirectory() : 0;
}

std::optional<std::string> StateFile::read(int &error, bool *notPlain) const
{
    error = 0;
    if (notPlain)
        *notPlain = false;
    // Looked at before it is opened: opening a pipe or a device can block, or do more.
    struct stat info {};
    // lstat does not follow a link, so a link standing at the name is reported as not plain
    // instead of being read through.
    if (::lstat(path().c_str(), &info) != 0) {
        if (errno != ENOENT)
            error = errno;
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        if (notPlain)
            *notPlain = true;
        return std::nullopt;
    }
    // O_NONBLOCK keeps the open from waiting on a pipe swapped in after the lstat. The fstat below
    // checks what was actually opened.
    const int fd = ::open(path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        // ELOOP here comes from O_NOFOLLOW meeting a link, so it is reported as not plain, with no
        // error.
        if (error == ELOOP && notPlain) { // replaced by a link since
            *notPlain = true;
            error = 0;
        }
        return std::nullopt;
    }
    if (::fstat(fd, &info) != 0) {
        error = closeKeeping(fd, errno);
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        if (notPlain)
            *notPlain = true;
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = closeKeeping(fd, errno);
            return std::nullopt;
        }
        if (n == 0)
            break;
        text.append(buffer, size_t(n));
        // Once the text passes kLongestRecord, reading stops and what was gathered so far is
        // returned.
        if (text.size() > kLongestRecord)
            break;
    }
    ::close(fd);
    return text;
}

int StateFile::setAside() const
{
    // rename replaces any file already kept at the .bad name.
    if (::rename(path().c_str(), asidePath().c_str()) != 0)
        return errno;
    return m_sync == Sync::Durable ? syncDirectory() : 0;
}

int StateFile::remove() const
{
    // A record that is already gone counts as removed. The directory is still synced when the file
    // is durable.
    if (::unlink(path().c_str()) != 0 && errno != ENOENT)
        return errno;
    return m_sync == Sync::Durable ? syncDirectory() : 0;
}
