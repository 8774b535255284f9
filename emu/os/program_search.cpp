#include "emu/os/program_search.h"

#include <sys/stat.h>

#include "emu/os/environment.h"
#include "rassrd/platform/os_errors.h"

namespace emu {
namespace {

bool HasDirectory(const std::string& name) {
  return name.find_first_of(":\\/") != std::string::npos;
}

// 0 when candidate names an existing file that is not a folder.
ApiRet TryFile(const std::string& candidate, ResolvedPath* found) {
  ResolvedPath path;
  if (ApiRet rc = ResolvePath(candidate.c_str(), 0, &path)) return rc;
  if (S_ISDIR(path.mode)) return kErrorAccessDenied;
  *found = std::move(path);
  return kNoError;
}

}  // namespace

ApiRet FindProgram(const std::string& program, ResolvedPath* found) {
  if (HasDirectory(program)) return TryFile(program, found);
  const ApiRet here = TryFile(program, found);
  if (here == kNoError || here == kErrorInvalidName || here == kErrorFilenameExcedRange)
    return here;
  std::string list;
  if (!EnvGet("PATH", &list)) return kErrorFileNotFound;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    const std::string dir = list.substr(start, end - start);
    if (!dir.empty() && TryFile(dir + "\\" + program, found) == kNoError) return kNoError;
    start = end + 1;
  }
  return kErrorFileNotFound;
}

}  // namespace emu
