// Opening a station in this process: its configuration, drives, environment, code page,
// designed waits, armed faults and shared objects.
#pragma once

#include <string>

#include "emu/station/config.h"

namespace emu {

// Opens the station in folder dir. On the station's first use, and whenever its shared objects
// have to be made new, creates the named objects the suite provides (settings block,
// notification semaphore, workstation mutex, the module's state); a settings record found in
// the earlier objects, or else in settings.rec, is carried over, and the making is logged. The
// process's current drive becomes the drive of the home directory, at its root. False with a
// message when the folder is no station or its configuration is bad.
bool StationOpen(const std::string& dir, std::string* err);
// Closes the station of this process (its shared objects are unmapped, files stay).
void StationClose();
bool StationIsOpen();
const std::string& StationDir();
// Counts the opens of a station in this process, so caches of its configuration know when
// they are stale.
unsigned StationGeneration();
const StationConfig& StationConfiguration();
// Removes and re-creates the station's shared objects with their first-use contents, and the
// saved settings record (settings.rec) with them: the record starts cleared.
bool StationResetShared(std::string* err);
// Makes the process's current drive and directory the suite's home directory, as a suite
// process has them after start.
void StationEnterHome();

}  // namespace emu
