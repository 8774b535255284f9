// get_fullpath of PUXCDFXF: the full path of a file of a file class, from the station's
// [file_classes] table.
#include <cstring>
#include <string>

#include "emu/station/station.h"
#include "rassrd/platform/suite.h"

namespace {
constexpr std::size_t kOut = 256;
constexpr u16 kUnknownClass = 1;
}  // namespace

extern "C" u16 get_fullpath(u16 fileClass, char* out, const char* name) {
  const auto& classes = emu::StationConfiguration().file_classes;
  const auto it = classes.find(fileClass);
  std::string path = name;
  u16 rc = kUnknownClass;
  if (it != classes.end()) {
    path = it->second;
    if (path.empty() || path.back() != '\\') path.push_back('\\');
    path += name;
    rc = 0;
  }
  const std::size_t n = std::min(path.size(), kOut - 1);
  std::memcpy(out, path.data(), n);
  out[n] = 0;
  return rc;
}
