// What the commands that wipe a station's shared objects do first: refuse while a host runs
// on the station (its handler and requesters still use the objects), and at a terminal ask.
#pragma once

#include <string>

#include "apps/puxstation/command.h"
#include "emu/host/host_lock.h"

namespace puxstation {

// Opens the station unless a host runs on it, takes its host lock into *lock so that no host
// starts while the command works, and asks the question (with the station's folder) when standard
// input is a terminal and yes is false. True with the station open to go on; false after a message
// on standard error (a host runs: its process and how to stop it; the station cannot be opened; the
// answer was not yes). Nothing of the station is created or changed before it says true.
bool OpenToWipe(const char* command, const GlobalOptions& global, const std::string& question,
                bool yes, emu::host::HostLock* lock, std::string* dir);

}  // namespace puxstation
