// Subcommand 1 of a settings change: switching the audit attachments.
#pragma once

#include "rassrd/core/request.h"

// Switches the attachments whose bits of auditFlags the request's new flags change, and
// stores the new flags when every switch-on succeeded. Returns the response status.
u16 SwitchAudit(const Request& request, u8* block);

// Switches the attachments whose bits differ between newFlags and oldFlags. dcpHandle and
// smiHandle are the handles' four bytes in the settings block. 0 when every switch-on
// succeeded; 4 when a DCP or SMI switch-on failed or the security module could not be used;
// else the return code of loading PUXAUDIT or finding KYV_AUDIT in it.
u16 SetAuditHooks(u8 newFlags, u8 oldFlags, u8* dcpHandle, u8* smiHandle);
