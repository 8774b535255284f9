// Subcommand 1 of a settings change: switching the audit attachments.
#pragma once

#include "rassrd/core/request.h"

// Switches the attachments whose bits of auditFlags the request's new flags change, and
// stores the new flags when every switch-on succeeded. Returns the response status.
u16 SwitchAudit(const Request& request, u8* block);
