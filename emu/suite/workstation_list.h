// The suite's workstation list (PUXCPMAN): WorkstationEntry records in the station's shared
// object \SHAREMEM\PUXCPMAN.WSL, linked by next pointers that hold in every process (the
// shared area lies at the same address everywhere). The list is built from the
// configuration and built anew whenever the configuration has changed:
//
//   [[workstations]]        # one table per entry, in list order
//   name = "TELLER01"       # dataA (offset 22): up to 16 characters, zero-padded to 24 bytes
//   node = "NIRWS01"        # dataB (offset 98): up to 13 characters, zero-padded to 14 bytes
//   active = true           # the active word (offset 14): false lists the entry as inactive
//
// Longer texts are cut; entries beyond kWorkstationListCapacity are left out. Callers read
// the list only while they own the mutex \SEM32\CPLMJSS, which also serialises a rebuild.
#pragma once

#include "rassrd/platform/types.h"

namespace emu {

constexpr u32 kWorkstationListCapacity = 256;
constexpr u32 kWorkstationEntrySize = 128;
constexpr u32 kWorkstationNameSize = 16;
constexpr u32 kWorkstationNodeSize = 13;

}  // namespace emu
