// SIGINT, SIGTERM and SIGHUP end the host: they are blocked in every thread and taken by the
// main thread alone, so the host stops in an orderly way there. SIGHUP stops it rather than
// reloading: the key file, [security] and [transport] are read once at the start, and a
// restart applies a change to them (a closed terminal sends SIGHUP too). (Programs the station starts get a
// clean signal mask of their own.)
#pragma once

#include <string>

namespace puxstation {

// Blocks the three signals in this thread and in every thread it starts from now on; call it
// before any thread is started. False with a message.
bool InstallStopSignals(std::string* err);
// Waits for SIGINT, SIGTERM or SIGHUP; returns it.
int WaitForStopSignal();

}  // namespace puxstation
