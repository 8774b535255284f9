// The places an audit routine can be attached to: the DCP hook, the SMI hook and the
// security module's audit registration. Each keeps, station-wide in the shared object
// \SHAREMEM\PUXHOOKS.REG, the far addresses of the routines attached with the handles handed
// out for them, so a routine attached from one process is seen, and called, from another.
#pragma once

#include <string>
#include <vector>

#include "rassrd/platform/types.h"

namespace emu {

enum class HookPlace : u32 { Dcp = 0, Smi = 1, Security = 2 };

struct Hook {
  u32 handle;
  FarPtr routine;
};

// Attaches routine; returns its handle, 0 when the place is full or there is no station.
u32 HookAttach(HookPlace place, FarPtr routine);
// Detaches the routine of handle; false when no routine has that handle.
bool HookDetach(HookPlace place, u32 handle);
// Detaches every routine of the place.
void HookClear(HookPlace place);
std::vector<Hook> HookList(HookPlace place);
const char* HookPlaceName(HookPlace place);
// Calls every routine of the place, in this process, with the place's name and the event
// text (both in tiled memory); returns how many were called.
unsigned HookRaise(HookPlace place, const std::string& event);

}  // namespace emu
