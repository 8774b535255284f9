// The station's side of sleeping: the upper bound its configuration puts on every sleep.
#pragma once

#include "rassrd/platform/types.h"

namespace emu {

// The longest any OsSleep of this process lasts, in milliseconds (0 = as long as asked).
void SetSleepCap(u32 ms);

}  // namespace emu
