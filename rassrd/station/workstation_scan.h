// The scan of the suite's workstation list: the only time the module owns the list's mutex.
#pragma once

#include "rassrd/platform/types.h"

// Receives each active entry taken, with its place among those taken (0 first).
using TakeWorkstation = void (*)(const u8* entry, u32 index, void* context);

struct ScanResult {
  u32 failedCall;  // the call identifier of the step that failed; 0 when none did
  ApiRet rc;       // that step's return code
};

// Opens the workstation mutex, requests it for at most 5,000 ms, hands the active entries
// to take in list order until capacity of them are taken (the rest are passed over), then
// releases and closes the mutex. *taken counts the entries handed over. Logs nothing.
ScanResult ScanWorkstations(u32 capacity, TakeWorkstation take, void* context, u32* taken);
