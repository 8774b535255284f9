// The DBCS kit: a lead-byte table built from the system's lead-byte ranges, and the
// classification of the byte at a position of a string. The table is the calling thread's,
// so a request that reloads it never disturbs a search of another request.
#pragma once

#include "rassrd/platform/types.h"

constexpr int kSingleByte = 0;
constexpr int kLeadByte = 1;
constexpr int kTrailByte = 2;

// Rebuilds the table for the current country and code page. True when any range exists.
bool LoadLeadByteTable();
// kSingleByte, kLeadByte or kTrailByte for the byte at position (not beyond the string's end).
int ClassifyByteAt(const char* string, i32 position);
