// Module loading: the module NAME is the shared object NAME.DLL in a LIBPATH directory.
#include "emu/os/modules.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "emu/os/faults.h"
#include "emu/os/path_resolve.h"
#include "rassrd/platform/os_entries.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "rassrd/platform/os_modules.h"

namespace emu {
namespace {

struct Loaded {
  std::string name;  // upper case
  void* dl;
};

std::mutex g_lock;
std::vector<Loaded> g_modules;  // handle = index + 1

std::string Upper(const char* s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

HModule Find(const std::string& name) {
  for (std::size_t i = 0; i < g_modules.size(); ++i) {
    if (g_modules[i].name == name) return static_cast<HModule>(i + 1);
  }
  return 0;
}

void CopyName(char* out, u32 len, const std::string& name) {
  if (out == nullptr || len == 0) return;
  const std::size_t n = std::min<std::size_t>(name.size(), len - 1);
  std::memcpy(out, name.data(), n);
  out[n] = 0;
}

}  // namespace

void ModuleRegister(const char* name, void* dl_handle) {
  std::lock_guard<std::mutex> g(g_lock);
  const std::string n = Upper(name);
  if (Find(n) == 0) g_modules.push_back({n, dl_handle});
}

void* ModuleDl(HModule h) {
  std::lock_guard<std::mutex> g(g_lock);
  return h == 0 || h > g_modules.size() ? nullptr : g_modules[h - 1].dl;
}

void ModulesForget() {
  std::lock_guard<std::mutex> g(g_lock);
  g_modules.clear();
}

std::string ModuleName(HModule h) {
  std::lock_guard<std::mutex> g(g_lock);
  return h == 0 || h > g_modules.size() ? std::string() : g_modules[h - 1].name;
}

}  // namespace emu

ApiRet OsLoadModule(char* failName, u32 failLen, const char* module, HModule* h) {
  const std::string name = emu::Upper(module);
  emu::CopyName(failName, failLen, "");
  if (ApiRet rc = FaultCheck(FaultOp::LoadModule)) {
    emu::CopyName(failName, failLen, name);
    return rc;
  }
  {
    std::lock_guard<std::mutex> g(emu::g_lock);
    if (HModule found = emu::Find(name)) {
      *h = found;
      return kNoError;
    }
  }
  if (name.empty() || name.find_first_of("\\/:.") != std::string::npos) {
    emu::CopyName(failName, failLen, name);
    return kErrorInvalidName;
  }
  char os2[kMaxPath];
  const std::string file = name + ".DLL";
  if (OsSearchPath(kSearchEnvironment | kSearchIgnoreNetErrors, "LIBPATH", file.c_str(), os2,
                   sizeof os2) != kNoError) {
    emu::CopyName(failName, failLen, name);
    return kErrorFileNotFound;
  }
  emu::ResolvedPath resolved;
  if (emu::ResolvePath(os2, 0, &resolved) != kNoError) {
    emu::CopyName(failName, failLen, name);
    return kErrorFileNotFound;
  }
  void* dl = dlopen(resolved.host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (dl == nullptr) {
    std::fprintf(stderr, "puxos: cannot load %s (%s): %s\n", name.c_str(), os2, dlerror());
    emu::CopyName(failName, failLen, name);
    return kErrorBadExeFormat;
  }
  std::lock_guard<std::mutex> g(emu::g_lock);
  if (HModule found = emu::Find(name)) {
    *h = found;  // another thread won the race; dlopen counted a second reference only
  } else {
    emu::g_modules.push_back({name, dl});
    *h = static_cast<HModule>(emu::g_modules.size());
  }
  return kNoError;
}

ApiRet OsQueryProcAddr(HModule h, u32 ordinal, const char* name, FarPtr* entry) {
  if (ApiRet rc = FaultCheck(FaultOp::QueryProc)) return rc;
  void* dl = emu::ModuleDl(h);
  if (dl == nullptr) return kErrorInvalidHandle;
  if (ordinal != 0 || name == nullptr) return kErrorProcNotFound;
  void* sym = dlsym(dl, name);
  if (sym == nullptr) return kErrorProcNotFound;
  *entry = OsMakeEntry(emu::ModuleName(h).c_str(), name, reinterpret_cast<EntryRoutine>(sym));
  return kNoError;
}
