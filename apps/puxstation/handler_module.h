// The request handler as the host loads it: a shared library named by its file, registered
// under the module name PUXRSSRD so its far entries resolve in this process.
#pragma once

#include <string>

#include "rassrd/platform/types.h"

namespace puxstation {

struct HandlerModule {
  void* dl = nullptr;
  u16 (*start)(u32) = nullptr;  // KYV_SRD_MSLOT
};

// PUXRSSRD.so in the folder of this program.
std::string DefaultModulePath();
// Loads the library at path (never unloaded) and finds its start entry. False with a message.
bool LoadHandlerModule(const std::string& path, HandlerModule* m, std::string* err);

}  // namespace puxstation
