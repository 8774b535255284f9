// OsSearchPath.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "emu/os/environment.h"
#include "emu/os/faults.h"
#include "emu/os/path_resolve.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"

namespace {

constexpr u32 kSearchFlags = kSearchCurrentDirectory | kSearchEnvironment | kSearchIgnoreNetErrors;

// The canonical path of candidate when it names an existing file (not a folder).
bool FindFile(const std::string& candidate, std::string* found) {
  emu::ResolvedPath path;
  if (emu::ResolvePath(candidate.c_str(), 0, &path) != kNoError) return false;
  if (S_ISDIR(path.mode)) return false;
  *found = path.os2;
  return true;
}

// Tries file in the current directory (when asked) and then in each folder of the list,
// in order. Empty entries and entries that name nothing usable are passed over.
bool SearchList(u32 flags, const std::string& list, const std::string& file, std::string* found) {
  if ((flags & kSearchCurrentDirectory) && FindFile(file, found)) return true;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    const std::string entry = list.substr(start, end - start);
    if (!entry.empty() && FindFile(entry + "\\" + file, found)) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// Network errors cannot happen on the station's drives, so kSearchIgnoreNetErrors changes
// nothing.
ApiRet OsSearchPath(u32 flags, const char* pathOrVar, const char* file, char* buf, u32 len) {
  if (ApiRet rc = FaultCheck(FaultOp::SearchPath)) return rc;
  if ((flags & ~kSearchFlags) != 0) return kErrorInvalidParameter;
  std::string list = pathOrVar;
  if ((flags & kSearchEnvironment) && !emu::EnvGet(pathOrVar, &list)) {
    return kErrorEnvvarNotFound;
  }
  std::string found;
  if (file[0] == '\0' || !SearchList(flags, list, file, &found)) return kErrorFileNotFound;
  if (found.size() + 1 > len) return kErrorBufferOverflow;
  std::memcpy(buf, found.c_str(), found.size() + 1);
  return kNoError;
}
