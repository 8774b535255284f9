// The modules of this process: loaded along LIBPATH, or registered by a program that loaded
// one by file name (the station host loads the request handler that way).
// A module once loaded stays for the life of the process, never unloaded: the emulated
// calls know the constant texts of loaded code by their address alone (fixed_text.h).
#pragma once

#include <string>

#include "rassrd/platform/types.h"

namespace emu {

// Makes a module loaded with dlopen known under its name.
void ModuleRegister(const char* name, void* dl_handle);
// The dlopen handle of a loaded module, or null.
void* ModuleDl(HModule h);
// The name a handle was loaded under ("" for a bad handle).
std::string ModuleName(HModule h);
// For tests that give each case a station of its own: forgets which modules this process
// loaded, so the next load looks along the current station's LIBPATH again. Nothing is
// unloaded.
void ModulesForget();

}  // namespace emu
