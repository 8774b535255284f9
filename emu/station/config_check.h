// The schema of station.toml applied to a parsed file, and its values read with their
// defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "emu/station/config_problems.h"
#include "emu/station/config_schema.h"

namespace emu {

// Reports every section and key the schema does not know, each value of the wrong type or
// out of its range, each required key left out and each key given without the key it needs.
// The entries of kAnyKeys sections are left to the station's reader.
void CheckAgainstSchema(const toml::table& root, ConfigProblems* p);

// The value of key in t (a section, or one entry of a table array; null: left out), or the
// schema's default for it. The schema must hold the key with that type: a file that passed
// CheckAgainstSchema has no other.
std::int64_t SchemaInteger(const toml::table* t, std::string_view section, std::string_view key);
bool SchemaBoolean(const toml::table* t, std::string_view section, std::string_view key);
std::string SchemaString(const toml::table* t, std::string_view section, std::string_view key);

}  // namespace emu
