// The settings record as people read it: a table, or JSON.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "rassrd/platform/settings_layout.h"

namespace apps {

struct SettingsRecord {
  std::uint8_t audit_flags;
  std::uint8_t program_option;
  std::uint8_t audit_option;
  std::uint8_t program_flag;
  std::uint16_t program_bits;
  std::uint32_t audit_value;
  std::uint32_t program_value;
  std::string audit_path;    // up to its zero, at most 64 characters
  std::string program_name;  // likewise
};

// Decodes the kRecordSize bytes of a record.
SettingsRecord DecodeSettings(const unsigned char* record);
// One "name  value" line per field, with the audit attachments spelled out.
std::string SettingsTable(const SettingsRecord& r);
nlohmann::json SettingsJson(const SettingsRecord& r);

// Text shown for a path field: printable characters as they are, others as \xNN.
std::string Printable(const std::string& s);

}  // namespace apps
