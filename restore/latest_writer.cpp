// SPDX-License-Identifier: MIT
#include "latest_writer.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// This state is held by both the object and the detached thread, and every field below the mutex
// is touched only under it.
struct LatestWriter::Shared {
    std::function<int(const std::string &)> write;
    std::function<int()> remove;
    std::function<void()> atThreadStart;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable idle;
    // What waits: a text, or (none) a removal.
    std::optional<std::optional<std::string>> waiting;
    bool busy = false;
    bool stopping = false;
    int failure = 0;

    void run()
    {
        if (atThreadStart)
            atThreadStart();
        std::unique_lock lock(mutex);
        for (;;) {
            // At a stop a job still waiting is written before the thread returns, since it returns
            // only once nothing waits.
            wake.wait(lock, [this] { return waiting.has_value() || stopping; });
            if (!waiting)
                return;
            // The job is taken out before unlocking, so a submit during the write replaces the
            // next job, not this one.
            const std::optional<std::string> job = std::move(*waiting);
            waiting.reset();
            busy = true;
            // The lock is released for the write, so submit and waitIdle never wait on the disk.
            lock.unlock();
            int error = job ? write(*job) : remove();
            // Nothing older may stand where the newer could not be put.
            if (error && job)
                remove();
            lock.lock();
            busy = false;
            // Only the latest errno is kept, and the result of the removal after a failed write is
            // not recorded.
            if (error)
                failure = error;
            // If something new waits, the loop goes on and idle is signalled after that job.
            if (!waiting)
                idle.notify_all();
        }
    }
};

LatestWriter::LatestWriter(std::function<int(const std::string &)> write,
                           std::function<int()> remove, std::function<void()> atThreadStart)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->write = std::move(write);
    m_shared->remove = std::move(remove);
    m_shared->atThreadStart = std::move(atThreadStart);
    // The thread holds the shared part: it may outlive this object, blocked in the disk.
    std::thread([shared = m_shared] { shared->run(); }).detach();
}

LatestWriter::~LatestWriter()
{
    {
        const std::lock_guard lock(m_shared->mutex);
        // The thread returns once nothing waits.
        m_shared->stopping = true;
    }
    m_shared->wake.notify_all();
}

void LatestWriter::submit(std::string text)
{
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->waiting.emplace(std::move(text));
    }
    m_shared->wake.notify_all();
}

void LatestWriter::submitRemoval()
{
    {
        const std::lock_guard lock(m_shared->mutex);
        m_shared->waiting.emplace(std::nullopt);
    }
    m_shared->wake.notify_all();
}

bool LatestWriter::waitIdle(std::chrono::milliseconds longest)
{
    std::unique_lock lock(m_shared->mutex);
    // With a predicate, wait_for returns the predicate's value when it ends: false when the time
    // ran out with work left.
    return m_shared->idle.wait_for(lock, longest,
                                   [this] { return !m_shared->waiting && !m_shared->busy; });
}

int LatestWriter::takeFailure()
{
    const std::lock_guard lock(m_shared->mutex);
    // Reading and clearing under one lock gives each failure once.
    const int failure = m_shared->failure;
    m_shared->failure = 0;
    return failure;
}
