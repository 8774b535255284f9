// Subcommands 2 and 3 of a settings change: the audit path and the program settings.
#pragma once

#include "rassrd/core/request.h"

// Sets auditPath, auditValue and auditOption when the path's directory exists; 12 when the
// path is refused (nothing stored). No error-log entry either way.
u16 SetAuditPath(const Request& request, u8* block);
// Sets programName, programFlag, programOption, programBits and programValue 0; 15 when a
// program that must exist was not found (the values are stored all the same).
u16 SetProgram(const Request& request, u8* block);
