// The saves of the RAS list service (requests 0x4C and 0x49): a list written to a file that
// an OS/2 path names on the station's drives.
#pragma once

#include "emu/suite/ras_list_store.h"

namespace emu {

// Carries out the save request in block: the state list (0x4C) or the item list (0x49).
RasOutcome RasSaveList(bool states, const u8* block);

}  // namespace emu
