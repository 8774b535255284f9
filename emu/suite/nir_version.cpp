// get_nir_version of PUXCDFXF.
#include <algorithm>
#include <cstring>
#include <string>

#include "emu/suite/suite_config.h"
#include "rassrd/platform/suite.h"

namespace {
constexpr std::size_t kVersionSize = 10;
}  // namespace

extern "C" u16 get_nir_version(char* area) {
  const std::string version = emu::SuiteString("cdfxf", "version");
  std::memset(area, 0, kVersionSize);
  std::memcpy(area, version.data(), std::min(version.size(), kVersionSize));
  return 0;
}
