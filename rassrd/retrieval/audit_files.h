// The numbered audit files beside the audit file path.
#pragma once

#include "rassrd/platform/types.h"

// Lists, with tag 1, every file next to auditPath (non-empty) whose name is the path's base
// followed by a '.' and three digits (more may follow), under the path's base and the found
// name's tail. A relative path gets the current drive and directory in front, a path rooted
// without a drive the current drive, so every name listed can be fetched as it stands. A
// pattern or a name that does not fit the 64-byte buffer is left out.
void CollectAuditFiles(const char* auditPath, u8* list, u16* used);
