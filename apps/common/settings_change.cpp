#include "apps/common/settings_change.h"

#include <algorithm>

#include "rassrd/platform/bytes.h"
#include "rassrd/platform/settings_layout.h"

namespace apps {
namespace {

// A change body starts at the message's subcommand byte, the record following it.
constexpr std::size_t At(u32 record_offset) { return kMsgRecord - kMsgSubcommand + record_offset; }

std::string EmptyBody(u8 subcommand) {
  std::string body(At(kRecordSize), '\0');
  body[0] = static_cast<char>(subcommand);
  return body;
}

void PutField(std::string& s, std::size_t at, const std::string& text) {
  const std::size_t n = std::min<std::size_t>(text.size(), kPathField);
  s.replace(at, kPathField, text.substr(0, n) + std::string(kPathField - n, '\0'));
}

}  // namespace

bool SettingsFieldFits(const std::string& value) { return value.size() <= kPathField; }

std::string AuditPathBody(const SettingsRecord& group, const std::string& path) {
  std::string body = EmptyBody(kSubcommandAuditPath);
  body[At(kRecAuditOption)] = static_cast<char>(group.audit_option);
  PutU32At(&body, At(kRecAuditValue), group.audit_value);
  PutField(body, At(kRecAuditPath), path);
  return body;
}

std::string ProgramBody(const SettingsRecord& group, const std::string& program) {
  std::string body = EmptyBody(kSubcommandProgram);
  body[At(kRecProgramOption)] = static_cast<char>(group.program_option);
  body[At(kRecProgramFlag)] = static_cast<char>(group.program_flag);
  PutU16At(&body, At(kRecProgramBits), group.program_bits);
  PutField(body, At(kRecProgramName), program);
  return body;
}

}  // namespace apps
