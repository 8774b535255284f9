// The bodies of the settings changes (function 1, type 1). The station stores a whole group
// of the record at once, so each body carries the group's other fields as the record has them.
#pragma once

#include <string>

#include "apps/common/settings_record.h"

namespace apps {

// A path or program name fits its 64-byte field.
bool SettingsFieldFits(const std::string& value);
// The audit path, with group's auditValue and auditOption.
std::string AuditPathBody(const SettingsRecord& group, const std::string& path);
// The program's name, with group's programFlag, programBits and programOption.
std::string ProgramBody(const SettingsRecord& group, const std::string& program);

}  // namespace apps
