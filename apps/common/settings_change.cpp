#include "apps/common/settings_change.h"

namespace apps {
namespace {

constexpr std::size_t kBodySize = 143;
constexpr std::size_t kFieldBytes = 64;
constexpr std::size_t kAuditPathAt = 15;
constexpr std::size_t kProgramAt = 79;

void Put(std::string& s, std::size_t at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void PutField(std::string& s, std::size_t at, const std::string& text) {
  s.replace(at, kFieldBytes, text.substr(0, kFieldBytes) + std::string(kFieldBytes - std::min(text.size(), kFieldBytes), '\0'));
}

}  // namespace

bool SettingsFieldFits(const std::string& value) { return value.size() <= kFieldBytes; }

std::string AuditPathBody(const SettingsRecord& now, const std::string& path) {
  std::string body(kBodySize, '\0');
  body[0] = 2;
  body[3] = static_cast<char>(now.audit_option);
  Put(body, 7, now.audit_value, 4);
  PutField(body, kAuditPathAt, path);
  return body;
}

std::string ProgramBody(const SettingsRecord& now, const std::string& program) {
  std::string body(kBodySize, '\0');
  body[0] = 3;
  body[2] = static_cast<char>(now.program_option);
  body[4] = static_cast<char>(now.program_flag);
  Put(body, 5, now.program_bits, 2);
  PutField(body, kProgramAt, program);
  return body;
}

}  // namespace apps
