// The station's country and code page, which decide the DBCS lead-byte ranges.
#pragma once

#include "rassrd/platform/types.h"

namespace emu {
void CountryConfigure(u16 codepage);
}  // namespace emu
