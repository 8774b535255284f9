// Transfer-file builds run one at a time station-wide: they share the home directory's work
// files (PUXCDFXG.DAT, PPAT.DAT, OBRIN.DAT) and the saved transfer path.
#pragma once

#include "rassrd/platform/types.h"

// Takes the station's build lock, waiting as long as another build holds it. True with
// *lock set, or with *lock 0 when the station has no build lock (a station made before it
// existed), and the build then runs unserialised. False, with an error-log entry, when the
// lock exists but cannot be had.
bool LockTransferBuilds(HMtx* lock);
void UnlockTransferBuilds(HMtx lock);
