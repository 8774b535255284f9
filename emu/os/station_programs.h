// The files the station would run or load, which no write may create or replace: a request
// that could put code there would have the station run it (the current directory is searched
// first for programs, so a new SYSLOG.EXE there shadows the real one).
//
// They are the entries of the folders the searches look in (the current directory and the
// suite's home directory, each PATH folder for programs, each LIBPATH folder for modules)
// whose names end in a program's or a module's extension (.EXE, .COM, .CMD, .BAT, .DLL, in
// any case), and the files there the host could run (an execute bit). A folder is known by
// its device and inode, so no link, case or '..' reaches one under another name. Reading them
// stays allowed.
#pragma once

#include "emu/os/path_resolve.h"

namespace emu {

// Whether path (as its lookup found it) names such an entry.
bool IsStationProgram(const ResolvedPath& path);

}  // namespace emu
