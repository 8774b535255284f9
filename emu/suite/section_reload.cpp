#include "emu/suite/section_reload.h"

#include "emu/suite/suite_config.h"

namespace emu {

bool SuiteReloadSection(const std::string& section, const std::string& station_text,
                        std::string* err) {
  toml::table parsed;
  try {
    parsed = toml::parse(station_text);
  } catch (const toml::parse_error& e) {
    *err = std::string("station.toml does not parse: ") + std::string(e.description());
    return false;
  }
  const toml::table* value = parsed[section].as_table();
  if (!SuiteReplaceSection(section.c_str(), value != nullptr ? *value : toml::table{})) {
    *err = "no station is open";
    return false;
  }
  return true;
}

bool SuiteSecurityEnabled() { return SuiteBoolean("security", "enabled"); }

std::size_t SuiteSecurityRules() {
  const toml::array* rules = (*SuiteConfig())["security"]["allow"].as_array();
  return rules == nullptr ? 0 : rules->size();
}

}  // namespace emu
