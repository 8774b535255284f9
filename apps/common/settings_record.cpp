#include "apps/common/settings_record.h"

#include "apps/common/json_style.h"
#include "rassrd/platform/bytes.h"

#include <cstdio>
#include <cstring>

namespace apps {
namespace {

std::string Field(const unsigned char* p) {
  const void* zero = std::memchr(p, 0, kPathField);
  const std::size_t n = zero == nullptr
                            ? kPathField
                            : static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - p);
  return std::string(reinterpret_cast<const char*>(p), n);
}

std::string Attachments(std::uint8_t flags) {
  std::string s;
  if (flags & 0x02) s += " dcp";
  if (flags & 0x04) s += " smi";
  if (flags & 0x01) s += " security";
  return s.empty() ? " none" : s;
}

}  // namespace

SettingsRecord DecodeSettings(const unsigned char* r) {
  return {r[kRecAuditFlags],
          r[kRecProgramOption],
          r[kRecAuditOption],
          r[kRecProgramFlag],
          GetU16(r + kRecProgramBits),
          GetU32(r + kRecAuditValue),
          GetU32(r + kRecProgramValue),
          Field(r + kRecAuditPath),
          Field(r + kRecProgramName)};
}

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string SettingsTable(const SettingsRecord& r) {
  char buf[1024];
  std::snprintf(buf, sizeof buf,
                "auditFlags     0x%02X (attached:%s)\n"
                "auditPath      %s\n"
                "auditOption    %u\n"
                "auditValue     %u (0x%08X)\n"
                "programName    %s\n"
                "programFlag    %u\n"
                "programOption  %u\n"
                "programBits    0x%04X\n"
                "programValue   %u\n",
                r.audit_flags, Attachments(r.audit_flags).c_str(),
                r.audit_path.empty() ? "(not set)" : Printable(r.audit_path).c_str(),
                r.audit_option, r.audit_value, r.audit_value,
                r.program_name.empty() ? "(not set)" : Printable(r.program_name).c_str(),
                r.program_flag, r.program_option, r.program_bits, r.program_value);
  return buf;
}

nlohmann::json SettingsJson(const SettingsRecord& r) {
  nlohmann::json j = {{"audit_flags", r.audit_flags},       {"audit_option", r.audit_option},
                      {"audit_value", r.audit_value},       {"program_flag", r.program_flag},
                      {"program_option", r.program_option}, {"program_bits", r.program_bits},
                      {"program_value", r.program_value}};
  PutBytes(j, "audit_path", r.audit_path);
  PutBytes(j, "program_name", r.program_name);
  return j;
}

}  // namespace apps
