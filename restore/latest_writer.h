// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

// Writes a record to the disk off the caller's thread, keeping only the latest: what is handed
// over while a write is under way replaces whatever waited, so a slow or hung disk costs
// writes, never the caller's time, and never piles up. A write that fails removes the record
// instead, so that nothing older than what was last handed over can stand in its place.
// The thread is never waited for at the end of the program (the disk may hang in it); only
// waitIdle() waits, for as long as it is told.
class LatestWriter {
public:
    // write: puts a text in place (0 or errno); remove: takes the record away (0 or errno);
    // atThreadStart: run first on the writer's thread (the program's per-thread set-up).
    LatestWriter(std::function<int(const std::string &)> write, std::function<int()> remove,
                 std::function<void()> atThreadStart = {});
    ~LatestWriter();
    LatestWriter(const LatestWriter &) = delete;
    LatestWriter &operator=(const LatestWriter &) = delete;

    // This text, in place of any still waiting.
    void submit(std::string text);
    // The record removed, in place of any text still waiting.
    void submitRemoval();
    // Waits until nothing waits and nothing is being written, or the time is up: true when
    // everything handed over is done (written, or failed and said).
    bool waitIdle(std::chrono::milliseconds longest);
    // The errno of the last write or removal that failed, once (0 when none since asked).
    int takeFailure();

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
