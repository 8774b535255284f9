// Modules and their entries as the module calls them.
#pragma once

#include "rassrd/platform/types.h"

// Loads a module by name (no directory, no extension) from the station's LIBPATH: the module
// NAME is the file NAME.DLL in one of its directories. Loading a module twice gives the same
// handle; modules are never unloaded. kErrorFileNotFound when no LIBPATH directory has it,
// kErrorBadExeFormat when the file is no loadable module; the name of what failed goes to
// failName (up to failLen bytes with its zero).
ApiRet OsLoadModule(char* failName, u32 failLen, const char* module, HModule* h);
// The far address of an entry of a loaded module, looked up by name (ordinal 0).
// kErrorProcNotFound when the module has no such entry, kErrorInvalidHandle for a bad handle.
ApiRet OsQueryProcAddr(HModule h, u32 ordinal, const char* name, FarPtr* entry);
