// The station-wide mutexes with which the module serialises what the suite leaves open
// (settings requests, the saved output paths, transfer-file builds).
#pragma once

#include "rassrd/platform/types.h"

// Takes the named mutex, waiting as long as it takes; a holder that died is taken over (what
// it guarded is complete before each of its stores). kNoError with *h set; kErrorSemNotFound
// when the station has no such mutex (a station made before it existed: the caller then runs
// unserialised); else the failing code, with *h 0 and, when failedCall is given, the call
// identifier of the step that failed (open or request).
ApiRet LockStationMutex(const char* name, HMtx* h, u32* failedCall = nullptr);
// Releases and closes a mutex from LockStationMutex; 0 does nothing.
void UnlockStationMutex(HMtx h);
