// The drives of this process: which letters exist, the host folder behind each, the current
// drive and every drive's current directory. All functions are safe to call from any thread.
#pragma once

#include <map>
#include <string>

#include "rassrd/platform/types.h"

namespace emu {

// Defines the drives (letter, either case, to an absolute host folder) and the current drive,
// which should be one of them. Every drive's current directory becomes its root.
void DrivesConfigure(const std::map<char, std::string>& roots, char current);
// The host folder of a drive (without a trailing '/'); false when the drive is not defined.
bool DriveRoot(char letter, std::string* host);
// Bit n set when drive 'A' + n is defined.
u32 DriveMap();
// The current drive's letter (upper case).
char DriveCurrent();
// Makes a defined drive current; false when it is not defined.
bool DriveSetCurrent(char letter);
// Root and current directory of a drive in one consistent read. The directory is in OS/2
// form without drive and leading backslash ("NIR\LOGS"), empty at the root.
bool DriveState(char letter, std::string* root, std::string* dir);
// Sets a drive's current directory (same form as DriveState gives); false when the drive is
// not defined. The caller has checked that the directory exists.
bool DriveSetDir(char letter, const std::string& dir);

// Which names a view shows (compared without regard to case by the function itself).
using DriveShows = bool (*)(const std::string& name);
// Makes a defined drive a view: read-only, and showing only the files at its root whose names
// shows admits (the station's error log, drive L:). Every other path on it is not found, and
// no write, create or delete reaches it. DrivesConfigure ends every view.
void DriveSetView(char letter, DriveShows shows);
// The filter of a view drive; nullptr for any other drive.
DriveShows DriveView(char letter);

}  // namespace emu
