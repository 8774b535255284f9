// The stand-ins' own sections of the station configuration ([srd], [security], ...), parsed
// once per opened station.
#pragma once

#include <memory>

#include <toml++/toml.h>

namespace emu {

// The whole configuration as a table (empty when no station is open or it does not parse).
std::shared_ptr<const toml::table> SuiteConfig();

// A value of a section, or fallback when it is missing or of another type.
template <typename T>
T SuiteValue(const char* section, const char* key, T fallback) {
  const auto cfg = SuiteConfig();
  return (*cfg)[section][key].value_or(fallback);
}

}  // namespace emu
