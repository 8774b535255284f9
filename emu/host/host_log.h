// The station host's log: one plain line per event on standard error, as a terminal or a
// service manager's journal shows it.
#pragma once

namespace emu::host {

// Writes "puxstation: " and the formatted text as one line, in one write.
void HostLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace emu::host
