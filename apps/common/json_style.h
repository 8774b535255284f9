// What every --json output of the programs shares: snake_case keys, the schema number its
// layout goes by (docs/json.md), and bytes that may not be text kept both ways.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace apps {

// The layout of the programs' JSON; it grows when a key changes meaning or goes.
constexpr int kJsonSchema = 1;

// The bytes as lower-case hex, two digits a byte.
std::string Hex(const std::string& bytes);

// j[key] the bytes as text (each byte outside printable ASCII as \xNN), and j[key + "_hex"]
// the bytes themselves in hex, so that none is lost.
void PutBytes(nlohmann::json& j, const std::string& key, const std::string& bytes);

}  // namespace apps
