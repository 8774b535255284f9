// get_nir_version of PUXCDFXF.
#include <algorithm>
#include <cstring>
#include <string>

#include "emu/suite/suite_config.h"
#include "rassrd/platform/suite.h"
#include "rassrd/platform/station_layout.h"

extern "C" u16 get_nir_version(char* area) {
  const std::string version = emu::SuiteString("cdfxf", "version");
  std::memset(area, 0, kVersionSize);
  std::memcpy(area, version.data(), std::min<std::size_t>(version.size(), kVersionSize));
  return 0;
}
