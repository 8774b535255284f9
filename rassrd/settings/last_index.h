// The search for the last occurrence of a byte as a single-byte character of a string in the
// current code page.
#pragma once

#include "rassrd/platform/types.h"

// The position of the last occurrence of byte that is not part of a double-byte character,
// or -1. The lead-byte table must have been loaded for this request (LoadLeadByteTable).
i32 LastIndexOfByte(const char* string, u8 byte);
