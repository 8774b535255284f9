// The one way to the RAS list service for the list requests.
#pragma once

#include "rassrd/platform/types.h"

// Calls PUXRASTI with block (tiled memory) and returns its return code.
u16 CallListService(u8* block);
// The entry a failed call leaves: kind 2, reason 0x1D, the return code, and the value the
// service left at block offset 4.
void LogListFailure(u16 rc, const u8* block, u32 location);
