#include "apps/puxstation/handler_module.h"

#include <dlfcn.h>

#include <filesystem>

#include "emu/os/modules.h"

namespace puxstation {

std::string DefaultModulePath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ((ec ? std::filesystem::path(".") : self.parent_path()) / "PUXRSSRD.so").string();
}

bool LoadHandlerModule(const std::string& path, HandlerModule* m, std::string* err) {
  // A name without a folder would be looked for along the library path, not here.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* dl = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) {
    *err = std::string("cannot load the request handler: ") + dlerror() +
           "; give the built PUXRSSRD.so with --module FILE, or leave --module out to use the one "
           "next to puxstation";
    return false;
  }
  void* start = dlsym(dl, "KYV_SRD_MSLOT");
  if (start == nullptr) {
    *err = file + " exports no KYV_SRD_MSLOT";
    return false;
  }
  emu::ModuleRegister("PUXRSSRD", dl);
  m->dl = dl;
  m->start = reinterpret_cast<u16 (*)(u32)>(start);
  return true;
}

}  // namespace puxstation
