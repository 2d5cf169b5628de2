// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

// A small record file of the service's own, in a directory of its own (the unit's runtime or
// state directory), replaced whole: a new file made beside it (never following a link, never
// one already there), then renamed over it. Durable, it is also synced before and after the
// rename, so that a power cut at any moment leaves the old text or the new one, whole. What
// stands at its name and is no plain file (a link, a pipe, a directory) is never opened: it is
// set aside.
class StateFile {
public:
    enum class Sync { No, Durable };

    StateFile(std::string directory, std::string name, Sync sync)
        : m_directory(std::move(directory)), m_name(std::move(name)), m_sync(sync)
    {}

    const std::string &name() const { return m_name; }
    std::string path() const { return m_directory + '/' + m_name; }
    std::string asidePath() const { return path() + ".bad"; }

    // 0 once the text is in place (on the disk, when durable), else the errno of the step that
    // failed; the record as it was before then stays, and the caller decides what to do.
    int write(const std::string &text) const;
    // The file's text; none when there is none (error 0), when it can't be read (error set),
    // or when it is no plain file (error 0, notPlain set: set it aside).
    std::optional<std::string> read(int &error, bool *notPlain = nullptr) const;
    // Keeps what stands at the name aside (in place of any kept aside before); 0 or errno.
    int setAside() const;
    // Removes the record; 0 when it is gone (or was never there), else errno.
    int remove() const;

private:
    int syncDirectory() const;

    std::string m_directory;
    std::string m_name;
    Sync m_sync;
};
