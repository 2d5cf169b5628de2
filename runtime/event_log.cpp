// SPDX-License-Identifier: MIT
#include "event_log.h"

#include "emergency_clear.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using namespace std::chrono_literals;

// What may wait for the stream; beyond it lines are dropped, never waited for.
constexpr size_t kQueuedLines = 512;
// How long the end of the program waits for the queue to go out.
constexpr auto kFlushWait = 500ms;

std::string s_name = "kambulot";
bool s_journal = false;
std::atomic<int> s_least = EventLog::Notice;

// JOURNAL_STREAM is "device:inode" of the stream systemd connected; it counts only while
// standard error is still that stream (a child whose stderr was redirected inherits it too).
bool stderrIsTheJournal()
{
    const char *stream = std::getenv("JOURNAL_STREAM");
    struct stat info {};
    if (!stream || ::fstat(STDERR_FILENO, &info) != 0)
        return false;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    return std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 && device == info.st_dev &&
           inode == info.st_ino;
}

// Every byte, however the stream takes them; false once it refuses for good.
bool writeAll(const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += size_t(written);
    }
    return true;
}

// A line of the program's own words carries its name on a terminal; the toolkit's carry their
// category instead, as the toolkit would print them.
std::string lineFor(int priority, const std::string &text, bool ours = true)
{
    if (s_journal)
        return "<" + std::to_string(priority) + ">" + text + "\n";
    return ours ? s_name + ": " + text + "\n" : text + "\n";
}

// The queue and the thread that empties it. Made once and never destroyed: the thread may be
// blocked on the stream when the program ends, and exit handlers still log.
class Sink {
public:
    // urgent: never dropped for a full queue (the last words before an abort).
    void add(std::string line, bool urgent = false)
    {
        {
            const std::lock_guard lock(m_mutex);
            if (m_queue.size() >= kQueuedLines && !urgent) {
                ++m_dropped;
                return;
            }
            if (!m_started) {
                m_started = true;
                std::thread(&Sink::run, this).detach();
            }
            m_queue.push_back(std::move(line));
        }
        m_wake.notify_one();
    }

    void flush()
    {
        std::unique_lock lock(m_mutex);
        m_idle.wait_for(lock, kFlushWait, [this] { return m_queue.empty() && !m_writing; });
    }

private:
    void run()
    {
        EmergencyClear::giveThreadAlternateStack();
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_queue.empty(); });
            std::string text;
            while (!m_queue.empty()) {
                text += m_queue.front();
                m_queue.pop_front();
            }
            const unsigned long dropped = std::exchange(m_dropped, 0);
            m_writing = true;
            lock.unlock();
            if (dropped)
                text = lineFor(EventLog::Warning, std::to_string(dropped) +
                                                      " log lines dropped: the log did not take "
                                                      "them in time") +
                       text;
            writeAll(text);
            lock.lock();
            m_writing = false;
            if (m_queue.empty())
                m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<std::string> m_queue;
    unsigned long m_dropped = 0;
    bool m_started = false;
    bool m_writing = false;
};

Sink &sink()
{
    static Sink *const made = new Sink;
    return *made;
}

int priorityOf(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return EventLog::Debug;
    case QtInfoMsg:
        return EventLog::Info;
    case QtWarningMsg:
        return EventLog::Warning;
    case QtCriticalMsg:
    case QtFatalMsg:
        break;
    }
    return EventLog::Error;
}

// The toolkit's messages, a category's (already filtered by its rules) as "category: text".
void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    std::string text = message.toStdString();
    if (context.category && std::string_view(context.category) != "default")
        text = std::string(context.category) + ": " + text;
    if (type == QtFatalMsg) {
        // The program aborts as this returns. Its lines are made safe first, as the fatal-signal
        // net would; then the message gets a moment to go out, and never more: a journal that
        // has stalled must not hold up the abort.
        EmergencyClear::clearAll();
        sink().add(lineFor(EventLog::Error, text, false), true);
        sink().flush();
        return;
    }
    sink().add(lineFor(priorityOf(type), text, false));
}

} // namespace

void EventLog::setProgram(const char *name)
{
    s_name = name;
    s_journal = stderrIsTheJournal();
    qInstallMessageHandler(handleMessage);
    // Lines said on the way out, by exit handlers too, still get out (for a moment at most).
    static const bool registered = std::atexit(flush) == 0;
    Q_UNUSED(registered);
}

void EventLog::setQuietBelow(Priority priority)
{
    s_least = priority;
}

void EventLog::say(Priority priority, const QString &line)
{
    if (priority > s_least)
        return;
    sink().add(lineFor(priority, line.toStdString()));
}

void EventLog::flush()
{
    sink().flush();
}
