// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// The program's log on standard error, for either program and for every thread, and the one
// handler of the toolkit's messages (the categories kambulot.lines and the rest, filtered with
// QT_LOGGING_RULES). One line per event, as the program's own words ("kambulot: …"); under
// journald (the service's standard error is the journal's stream) each line carries its
// sd-daemon priority instead ("<4>…"), so that journalctl -p warning shows the failures.
//
// Nothing that logs ever waits on standard error: lines go into a bounded queue that a thread
// of the log's own writes out. A stream that takes nothing (a journald that stalls, a pipe
// nobody reads) costs lines, not time: what doesn't fit is dropped and counted, and the count
// is said once the stream takes lines again.
namespace EventLog {

enum Priority { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

// The program's name, and whether its lines go to the journal (detected from JOURNAL_STREAM,
// which must name the very stream standard error is). Installs the toolkit's message handler.
void setProgram(const char *name);
// Whether a line of this priority is written: informational lines only for the service,
// where they are its log; the panel keeps to what it always said. The toolkit's categories
// are filtered by their own rules.
void setQuietBelow(Priority priority);
void say(Priority priority, const QString &line);
// Waits, for a moment at most, until what was said is out: at the end of the program.
void flush();

} // namespace EventLog
