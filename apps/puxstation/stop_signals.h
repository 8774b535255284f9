// SIGINT and SIGTERM end the host: they are blocked in every thread and taken by the main
// thread alone, so the host stops in an orderly way there. (Programs the station starts get a
// clean signal mask of their own.)
#pragma once

#include <string>

namespace puxstation {

// Blocks both signals in this thread and in every thread it starts from now on; call it
// before any thread is started. False with a message.
bool InstallStopSignals(std::string* err);
// Waits for SIGINT or SIGTERM; returns it.
int WaitForStopSignal();

}  // namespace puxstation
