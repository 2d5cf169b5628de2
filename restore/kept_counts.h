// SPDX-License-Identifier: MIT
#pragma once

#include "latest_writer.h"
#include "state_file.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// The inputs' counts (how often each became active) kept across restarts of the service, so
// that a meter's total never drops at a restart. Kept in the state directory (the disk),
// written off the caller's thread at most every few seconds and at a stop; beside it, where
// there is one, in the runtime directory (a tmpfs) at every change the tick sees, so that a
// kill within a boot loses none. A restart goes on from the larger of the two, input by input:
// counts only grow. Pulses while the service is down are not counted.
class KeptCounts {
public:
    using Counts = std::array<uint64_t, 4>; // DSR, CTS, DCD, RI
    // The disk is written no more often than this.
    static constexpr int64_t kDurableEveryMs = 5000;

    // runtimeDirectory may be empty (none); atThreadStart runs first on the writer's thread.
    KeptCounts(const std::string &stateDirectory, const std::string &runtimeDirectory,
               std::function<void()> atThreadStart = {});

    // What the records hold, the larger of the two per input; zeros where there is none. A
    // record that can't be read as counts is set aside: said in problem.
    Counts load(std::string &problem);
    // The counts now, at nowMs (a monotonic clock): the runtime record at once when they
    // changed, the disk when they changed and its last write is kDurableEveryMs old.
    void keep(const Counts &counts, int64_t nowMs);
    // At a stop: the latest to both, waiting for the disk at most this long; true once there.
    bool atStop(const Counts &counts, std::chrono::milliseconds longest);
    // The errno of the last write that failed, once (0 when none since asked). A write that
    // fails leaves the record as it was: an older count is still a count.
    int takeFailure();

    static std::string text(const Counts &counts);
    static std::optional<Counts> parse(const std::string &text);

private:
    StateFile m_durable;
    std::optional<StateFile> m_runtime;
    LatestWriter m_writer;
    std::optional<Counts> m_kept; // last handed to the disk
    std::optional<Counts> m_runtimeKept;
    int64_t m_keptAt = 0;
    int m_runtimeFailure = 0;
};
