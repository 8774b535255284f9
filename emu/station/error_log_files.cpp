#include "emu/station/error_log_files.h"

#include <cstring>

#include "emu/os/path_resolve.h"

namespace emu {

bool IsErrorLogFileName(const std::string& name) {
  const std::size_t base = std::strlen(kErrorLogName);
  if (SameNameIgnoringCase(name, kErrorLogName) || SameNameIgnoringCase(name, kErrorLogIndexName))
    return true;
  if (name.size() < base + 2 || name[base] != '.' ||
      !SameNameIgnoringCase(name.substr(0, base), kErrorLogName)) {
    return false;
  }
  const std::string digits = name.substr(base + 1);
  if (digits.size() > 3 || digits[0] == '0') return false;
  unsigned n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n <= kMostRotatedFiles;
}

}  // namespace emu
