// SIGINT and SIGTERM end the host: their handlers only write the signal's number to a pipe,
// which the main thread waits on, so the host stops in an orderly way on the main thread.
#pragma once

#include <string>

namespace puxstation {

// Installs the handlers. False with a message.
bool InstallStopSignals(std::string* err);
// Waits for the first SIGINT or SIGTERM since the handlers were installed; returns it.
int WaitForStopSignal();

}  // namespace puxstation
