// SIGINT and SIGTERM end the host, SIGHUP has it reload: the three are blocked in every
// thread and taken by the main thread alone, so the host stops or reloads in an orderly way
// there. (Programs the station starts get a clean signal mask of their own.)
#pragma once

#include <string>

namespace puxstation {

// Blocks the three signals in this thread and in every thread it starts from now on; call it
// before any thread is started. False with a message.
bool InstallStopSignals(std::string* err);
// Waits for SIGINT, SIGTERM or SIGHUP; returns which came.
int WaitForStopSignal();

}  // namespace puxstation
