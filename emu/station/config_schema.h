// Every section and key of station.toml, with its type, range and default: the one list that
// the station's reader, `puxstation check`, the host and the stand-ins all go by, and that
// docs/station-config.md documents.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace emu {

// The suite version a new station serves ([cdfxf] version), also what the programs' --version
// names.
inline constexpr std::string_view kDefaultSuiteVersion = "NIR 4.1.3";

enum class SectionKind {
  kTable,       // [name]: the keys below
  kTableArray,  // [[name]]: each entry holds the keys below
  kAnyKeys,     // [name]: its keys are names the station's reader checks itself (drives, ...)
};

struct ConfigSection {
  std::string_view name;  // dotted for a section inside another: "security.allow"
  SectionKind kind;
};

enum class ValueType {
  kInteger,  // in min..max
  kBoolean,
  kString,      // at most max bytes (0: any length), at least min
  kIdOrName,    // an integer id in min..max, or a non-empty name
  kStrings,     // an array of strings as kString
  kIdsOrNames,  // an array of kIdOrName
  kIntegers,    // an array of integers in min..max
};

struct ConfigKey {
  std::string_view section;
  std::string_view key;
  ValueType type;
  std::int64_t min;
  std::int64_t max;
  // The value when the key is left out: number for kInteger and kBoolean (0 or 1), text for
  // kString. Neither matters for a required key.
  std::int64_t number;
  std::string_view text;
  bool required;
  // Another key of the same table this one is meaningless without ("" = none).
  std::string_view needs;
};

const std::vector<ConfigSection>& ConfigSections();
const std::vector<ConfigKey>& ConfigKeys();
const ConfigSection* FindConfigSection(std::string_view name);
const ConfigKey* FindConfigKey(std::string_view section, std::string_view key);

}  // namespace emu
