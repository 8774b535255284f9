// The unit query: the unit identifiers the SRD reports, asked for with a request of kind 11.
#pragma once

#include "rassrd/platform/types.h"

// Asks the SRD through CallSrd to store its records (18 bytes each) in records, which has
// room for kUnitRecordCapacity of them. Returns the block's return code; *count is the number
// of records stored, at most kMaxUnits, and counts only when the return code is 0.
u16 QueryUnits(u8* records, u16* count);
