// The stand-ins' own sections of the station configuration ([srd], [security], ...), parsed
// once per opened station.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <toml++/toml.h>

#include "emu/station/config_check.h"

namespace emu {

// The whole configuration as a table (empty when no station is open or it does not parse).
std::shared_ptr<const toml::table> SuiteConfig();

// Puts value in place of the section (such as "security") for every later SuiteConfig of
// the open station, so a host can take a changed section in without reopening the station:
// value comes from a station.toml the station reader has accepted. Those who hold the table
// from before keep it. False when no station is open.
bool SuiteReplaceSection(const char* section, const toml::table& value);

// A value of a section (such as "srd") of the open station, or the schema's default when the
// file leaves it out: the station opens only a file whose every value has the schema's type.
inline std::int64_t SuiteInteger(const char* section, const char* key) {
  return SchemaInteger((*SuiteConfig())[section].as_table(), section, key);
}
inline bool SuiteBoolean(const char* section, const char* key) {
  return SchemaBoolean((*SuiteConfig())[section].as_table(), section, key);
}
inline std::string SuiteString(const char* section, const char* key) {
  return SchemaString((*SuiteConfig())[section].as_table(), section, key);
}

}  // namespace emu
