// The station's country and code page, which decide the DBCS lead-byte ranges.
#pragma once

#include "rassrd/platform/types.h"

namespace emu {
void CountryConfigure(u16 codepage);
// Whether b starts a double-byte character in the current code page.
bool IsDbcsLeadByte(u8 b);
}  // namespace emu
