#include "rassrd/settings/audit_switch.h"

#include "rassrd/core/message.h"
#include "rassrd/settings/settings_layout.h"

u16 SwitchAudit(const Request& request, u8* block) {
  const u8 new_flags = RequestU8(request, MessageField(kRecAuditFlags));
  if (new_flags == block[BlockField(kRecAuditFlags)]) return kStatusDone;
  if (block[BlockField(kRecAuditPath)] == 0) return kStatusAuditPath;
  // The hook services are not part of this build: no attachment can be switched on.
  return kStatusSwitchFailed;
}
