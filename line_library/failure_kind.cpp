// SPDX-License-Identifier: MIT
#include "failure_kind.h"

#include <cerrno>

namespace {

using Step = FailureFacts::Step;

DeviceStatus inUse(const FailureFacts &facts)
{
    // Names the holder as fully as is known: its program and pid, then a live pid alone, else no
    // one.
    const LockHolder &holder = facts.lock.holder;
    if (!holder.program.empty())
        return {LineFailure::InUse,
                {},
                "in use by " + holder.program + " (process " + std::to_string(holder.pid) + ")"};
    if (holder.alive)
        return {LineFailure::InUse, {}, "in use by process " + std::to_string(holder.pid)};
    // The error's own words are kept only when there was an errno.
    return {LineFailure::InUse, facts.error ? facts.words : std::string(),
            "in use by another program"};
}

DeviceStatus openFailure(const FailureFacts &facts)
{
    // The toolkit takes the lock before it opens the device: a stale lock it could not remove
    // stopped it first, whatever errno its attempt left.
    const LockHolder &holder = facts.lock.holder;
    // A pid that is no longer alive behind a permission error means the toolkit's lock step
    // failed, not the open.
    if (facts.toolkitError == QSerialPort::PermissionError && holder.pid > 0 && !holder.alive)
        return {LineFailure::StaleLock,
                {},
                "locked by a stale lock file, " + holder.lockFile + ", which can't be removed"};
    // A known errno decides first; the toolkit's error is used only when errno is zero or not one
    // of these.
    switch (facts.error) {
    case ENOENT:
    case ENOTDIR:
    case ENODEV:
    case ENXIO:
        return {LineFailure::Missing, facts.words, {}};
    case EACCES:
    case EPERM:
        return {LineFailure::NoPermission, facts.words, {}};
    case EBUSY:
        return inUse(facts);
    case EISDIR:
    case ENOTTY:
    case EINVAL:
        return {LineFailure::NotASerialPort, facts.words, "not a serial port"};
    default:
        break;
    }
    switch (facts.toolkitError) {
    case QSerialPort::DeviceNotFoundError:
        return {LineFailure::Missing, facts.words, {}};
    case QSerialPort::PermissionError:
        // With no errno, the toolkit's own lock was in the way: its words speak of permissions
        // and would send the user astray.
        return inUse(facts);
    case QSerialPort::OpenError:
        // The toolkit's generic open error is taken as the device being held by someone else.
        return {LineFailure::InUse, facts.words, {}};
    case QSerialPort::UnsupportedOperationError:
        return {LineFailure::NotASerialPort, facts.words, "not a serial port"};
    default:
        return {LineFailure::Other, facts.words, {}};
    }
}

bool gone(const FailureFacts &facts)
{
    // A toolkit resource error counts as an unplug only when no errno says otherwise.
    return facts.error == EIO || facts.error == ENODEV || facts.error == ENXIO ||
           facts.error == EBADF ||
           (!facts.error && facts.toolkitError == QSerialPort::ResourceError);
}

} // namespace

DeviceStatus classifyFailure(const FailureFacts &facts)
{
    switch (facts.step) {
    case Step::Resolve:
        // Resolving the path tells only missing and forbidden apart; anything else is Other.
        if (facts.error == ENOENT || facts.error == ENOTDIR)
            return {LineFailure::Missing, facts.words, {}};
        if (facts.error == EACCES)
            return {LineFailure::NoPermission, facts.words, {}};
        return {LineFailure::Other, facts.words, {}};
    case Step::Lock:
        // An empty directory means no candidate lock directory was writable, which is not a matter
        // of another program holding the port.
        if (facts.lock.directory.empty())
            return {LineFailure::Other,
                    {},
                    "no lock directory can be written (tried " + facts.lock.directories +
                        "), so the device can't be locked against other programs"};
        return inUse(facts);
    case Step::Open:
        return openFailure(facts);
    case Step::Apply:
        if (gone(facts))
            return {LineFailure::Unplugged, facts.words, "the device was unplugged"};
        return {LineFailure::RefusedSetting, facts.words, "the device refused these settings"};
    case Step::Lines:
        if (gone(facts))
            return {LineFailure::Unplugged, facts.words, "the device was unplugged"};
        // The modem-line calls being unsupported (ENOTTY, EINVAL, or the toolkit's unsupported
        // operation with no errno) means a device without modem lines.
        if (facts.error == ENOTTY || facts.error == EINVAL ||
            (!facts.error && facts.toolkitError == QSerialPort::UnsupportedOperationError))
            return {LineFailure::NoModemLines, facts.words,
                    "this device has no modem control lines, so no relay can be switched"};
        return {LineFailure::Other, facts.words, {}};
    }
    // Reached only for a step value outside the enumeration.
    return {LineFailure::Other, facts.words, {}};
}
