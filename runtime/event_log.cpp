// SPDX-License-Identifier: MIT
#include "event_log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

} // namespace

void EventLog::setProgram(const char *name)
{
    s_name = name;
    s_journal = stderrIsTheJournal();
}

void EventLog::setQuietBelow(Priority priority)
{
    s_least = priority;
}

void EventLog::say(Priority priority, const QString &line)
{
    if (priority > s_least)
        return;
    const QByteArray text = line.toUtf8();
    if (s_journal)
        std::fprintf(stderr, "<%d>%s\n", int(priority), text.constData());
    else
        std::fprintf(stderr, "%s: %s\n", s_name.c_str(), text.constData());
}
