// The station environment of this process (PATH, DPATH, LIBPATH, ...), which programs see
// in place of the host's. Names are matched without regard to case, as on OS/2. Safe to
// call from any thread.
#pragma once

#include <map>
#include <string>

namespace emu {

// Replaces the whole environment.
void EnvConfigure(const std::map<std::string, std::string>& vars);
// The value of a variable; false when it is not set.
bool EnvGet(const std::string& name, std::string* value);

}  // namespace emu
