// What the module writes to the suite's error log; the codes are the platform's.
#pragma once

#include "rassrd/platform/error_log_codes.h"
#include "rassrd/platform/types.h"

// Writes an entry; data must lie in tiled memory (or be null with length 0).
void LogError(u32 kind, u32 reason, u32 code, u32 extra, const void* data, u16 length,
              u32 location);
// The entry every failed allocation leaves: kind 2, reason 2, code 0, extra 0, no data.
void LogNoMemory(u32 location);
