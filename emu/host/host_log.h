// The station host's log: one plain line per event on standard error, as a terminal or a
// service manager's journal shows it. When standard error is the journal's stream (systemd
// names it in JOURNAL_STREAM), each line starts with its priority, <3> error, <4> warning or
// <6> info, which the journal reads and removes.
#pragma once

namespace emu::host {

enum class LogPriority { Error = 3, Warning = 4, Info = 6 };

// Writes "puxstation: " and the formatted text as one line, in one write.
void HostLogAt(LogPriority priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
// An event of the ordinary course, at priority info.
void HostLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace emu::host
