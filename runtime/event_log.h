// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

// One line per event on standard error, as the program's own words ("kambulot: …"). Under
// journald (the service's standard error is the journal's stream) each line carries its
// sd-daemon priority instead ("<4>…"), so that journalctl -p warning shows the failures.
// Safe to call from any thread.
namespace EventLog {

enum Priority { Error = 3, Warning = 4, Notice = 5, Info = 6 };

// The program's name, and whether its lines go to the journal (detected from JOURNAL_STREAM,
// which must name the very stream standard error is).
void setProgram(const char *name);
// Whether a line of this priority is written: informational lines only for the service,
// where they are its log; the panel keeps to what it always said.
void setQuietBelow(Priority priority);
void say(Priority priority, const QString &line);

} // namespace EventLog
