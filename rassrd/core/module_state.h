// The module's one instance of state for the whole station, kept in the station's shared
// object kModuleStateName so every process that loads the module sees the same values.
#pragma once

#include "rassrd/platform/station_objects.h"
#include "rassrd/platform/types.h"

u32 StateGet(StateWord w);
void StateSet(StateWord w, u32 value);

// The state block itself: the shared object, or, in a process of a station that lacks it, a
// block of this process's own.
u8* ModuleStateBlock();
