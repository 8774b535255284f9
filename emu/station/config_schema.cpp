#include "emu/station/config_schema.h"

#include <cstdint>

namespace emu {
namespace {

constexpr std::int64_t kU16 = 0xFFFF;
constexpr std::int64_t kU32 = 0xFFFFFFFF;
constexpr std::int64_t kI32 = 0x7FFFFFFF;

using T = ValueType;

ConfigKey Int(std::string_view section, std::string_view key, std::int64_t min, std::int64_t max,
              std::int64_t fallback) {
  return {section, key, T::kInteger, min, max, fallback, "", false, ""};
}

ConfigKey Bool(std::string_view section, std::string_view key, bool fallback) {
  return {section, key, T::kBoolean, 0, 1, fallback ? 1 : 0, "", false, ""};
}

ConfigKey Text(std::string_view section, std::string_view key, std::int64_t max,
               std::string_view fallback) {
  return {section, key, T::kString, 0, max, 0, fallback, false, ""};
}

ConfigKey Required(ConfigKey k) {
  k.required = true;
  return k;
}

ConfigKey Needs(ConfigKey k, std::string_view other) {
  k.needs = other;
  return k;
}

ConfigKey NonEmpty(ConfigKey k) {
  k.min = 1;
  return k;
}

}  // namespace

const std::vector<ConfigSection>& ConfigSections() {
  static const std::vector<ConfigSection> sections = {
      {"drives", SectionKind::kAnyKeys},
      {"environment", SectionKind::kAnyKeys},
      {"country", SectionKind::kTable},
      {"file_classes", SectionKind::kAnyKeys},
      {"waits", SectionKind::kTable},
      {"workstations", SectionKind::kTableArray},
      {"srd", SectionKind::kTable},
      {"transport", SectionKind::kTable},
      {"security", SectionKind::kTable},
      {"security.allow", SectionKind::kTableArray},
      {"fleet", SectionKind::kTable},
      {"fleet.operators", SectionKind::kTableArray},
      {"audit", SectionKind::kTable},
      {"cdfxf", SectionKind::kTable},
      {"errpr", SectionKind::kTable},
      {"raslists", SectionKind::kTable},
      {"raslists.answers", SectionKind::kTableArray},
      {"faults", SectionKind::kTableArray},
  };
  return sections;
}

// One row per key. The host reads [transport] at its start; the stand-ins read their
// sections at each call; the station's reader refuses a file that breaks any row.
const std::vector<ConfigKey>& ConfigKeys() {
  static const std::vector<ConfigKey> keys = {
      Int("country", "country", 0, kU16, 1),
      Int("country", "codepage", 0, kU16, 437),

      Int("waits", "max_sleep_ms", 0, kU32, 0),
      Int("waits", "max_mutex_wait_ms", 0, kU32, 0),

      Text("workstations", "name", 0, ""),
      Text("workstations", "node", 0, ""),
      Bool("workstations", "active", true),

      {"srd", "units", T::kStrings, 0, 0, 0, "", false, ""},
      Int("srd", "unit_query_rc", 0, kU16, 0),
      Int("srd", "user_init_rc", 0, kU16, 0),

      {"transport", "group", T::kIdOrName, 0, kI32, 0, "", false, ""},
      Int("transport", "workers", 1, 256, 16),
      Int("transport", "loops", 0, 64, 0),
      Int("transport", "max_connections", 1, 4096, 256),
      Int("transport", "max_connections_per_uid", 1, 4096, 64),
      Int("transport", "idle_timeout_ms", 1, kU32, 300000),
      Int("transport", "frame_timeout_ms", 1, kU32, 10000),
      Int("transport", "write_timeout_ms", 1, kU32, 30000),
      Int("transport", "lease_idle_ms", 1, kU32, 30000),
      Int("transport", "lease_hold_ms", 0, kU32, 120000),
      Needs(NonEmpty(Text("transport", "tcp_address", 0, "")), "tcp_port"),
      Needs(Int("transport", "tcp_port", 0, 65535, 0), "tcp_address"),
      NonEmpty(Text("transport", "key_file", 0, "transport.keys")),
      Int("transport", "max_handshakes", 1, 1024, 16),
      Int("transport", "handshake_timeout_ms", 1, kU32, 5000),
      Int("transport", "failed_handshake_delay_ms", 0, 60000, 1000),

      Bool("security", "enabled", false),
      {"security.allow", "users", T::kIdsOrNames, 0, kU32, 0, "", false, ""},
      {"security.allow", "groups", T::kIdsOrNames, 0, kU32, 0, "", false, ""},
      {"security.allow", "functions", T::kIntegers, 0, kU16, 0, "", false, ""},
      {"security.allow", "types", T::kIntegers, 0, 0xFF, 0, "", false, ""},

      Required({"fleet", "servers", T::kStrings, 1, 0, 0, "", false, ""}),
      Required(NonEmpty(Text("fleet", "station_id", 64, ""))),
      Needs(NonEmpty(Text("fleet", "user", 0, "")), "password_file"),
      Needs(NonEmpty(Text("fleet", "password_file", 0, "")), "user"),
      NonEmpty(Text("fleet", "token_file", 0, "")),
      NonEmpty(Text("fleet", "ca_file", 0, "")),
      Int("fleet", "presence_interval_ms", 100, kU32, 5000),
      Required(NonEmpty(Text("fleet.operators", "name", 64, ""))),
      Required(Int("fleet.operators", "uid", 0, kU32, 0)),

      Int("audit", "dcp_on_rc", 0, kU16, 0),
      Int("audit", "dcp_off_rc", 0, kU16, 0),
      Int("audit", "smi_on_rc", 0, kU16, 0),
      Int("audit", "smi_off_rc", 0, kU16, 0),

      Text("cdfxf", "version", 0, kDefaultSuiteVersion),
      Int("cdfxf", "write_ppat_rc", 0, kU16, 0),
      Int("cdfxf", "write_obrin_rc", 0, kU16, 0),

      Int("errpr", "file_bytes", 4096, std::int64_t{1} << 30, std::int64_t{1} << 20),
      Int("errpr", "files", 1, 100, 4),
      Bool("errpr", "remote", true),

      Required(Int("raslists.answers", "request", 0, kU16, 0)),
      Int("raslists.answers", "rc", 0, kU16, 0),
      Int("raslists.answers", "detail", 0, kU32, 0),
      Int("raslists.answers", "nth", 0, kU32, 0),
      Needs(Bool("raslists.answers", "every_after", false), "nth"),
      Int("raslists.answers", "result", 0, kU16, 0),

      Required(Text("faults", "op", 0, "")),
      Int("faults", "nth", 1, kU32, 1),
      Required(Int("faults", "code", 1, kU32, 0)),
      Bool("faults", "every_after", false),
  };
  return keys;
}

const ConfigSection* FindConfigSection(std::string_view name) {
  for (const ConfigSection& s : ConfigSections()) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

const ConfigKey* FindConfigKey(std::string_view section, std::string_view key) {
  for (const ConfigKey& k : ConfigKeys()) {
    if (k.section == section && k.key == key) return &k;
  }
  return nullptr;
}

}  // namespace emu
