// SPDX-License-Identifier: MIT
#pragma once

#include "latest_writer.h"
#include "relay_keeper.h"
#include "state_file.h"

// The runtime record: a file in the unit's runtime directory (a tmpfs), replaced whole at
// once and never synced. A tmpfs never hangs, and a kill leaves what was written.
class RuntimeRecord final : public RecordStore {
public:
    RuntimeRecord(const std::string &directory, const std::string &name)
        : m_file(directory, name, StateFile::Sync::No)
    {}

    std::optional<std::string> read(int &error, bool &notPlain) override
    {
        return m_file.read(error, &notPlain);
    }
    int write(const std::string &text) override { return m_file.write(text); }
    int remove() override { return m_file.remove(); }
    int setAside() override { return m_file.setAside(); }

private:
    StateFile m_file;
};

// The durable record: a file in the state directory, written and synced off the caller's
// thread by a writer that keeps only the latest text. A write that fails removes the record.
class DurableRecord final : public RecordStore {
public:
    DurableRecord(const std::string &directory, const std::string &name,
                  std::function<void()> atThreadStart = {})
        : m_file(directory, name, StateFile::Sync::Durable),
          // Copies of the file's name: the writer's thread may outlive this object, in a disk
          // that hangs.
          m_writer([file = m_file](const std::string &text) { return file.write(text); },
                   [file = m_file] { return file.remove(); }, std::move(atThreadStart))
    {}

    // Read once, at the start, before anything is handed to the writer.
    std::optional<std::string> read(int &error, bool &notPlain) override
    {
        return m_file.read(error, &notPlain);
    }
    int write(const std::string &text) override
    {
        m_writer.submit(text);
        return 0;
    }
    int remove() override
    {
        m_writer.submitRemoval();
        return 0;
    }
    int setAside() override { return m_file.setAside(); }

    LatestWriter &writer() { return m_writer; }

private:
    StateFile m_file;
    LatestWriter m_writer;
};
