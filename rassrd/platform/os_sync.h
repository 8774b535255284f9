// Named semaphores as the module calls them: 32-bit mutexes and 16-bit system semaphores.
#pragma once

#include "rassrd/platform/types.h"

// A wait without a time limit.
constexpr u32 kWaitForever = 0xFFFFFFFF;

// Opens an existing named mutex ("\SEM32\..."); kErrorSemNotFound when there is none.
ApiRet OsOpenMutexSem(const char* name, HMtx* h);
// Requests ownership, waiting at most timeoutMs. kErrorTimeout when the wait ran out;
// kErrorSemOwnerDied when the holder ended without releasing it (the mutex is then made
// usable again and not owned by the caller).
ApiRet OsRequestMutexSem(HMtx h, u32 timeoutMs);
// kErrorNotOwner when the calling thread does not own it.
ApiRet OsReleaseMutexSem(HMtx h);
ApiRet OsCloseMutexSem(HMtx h);

// Opens an existing 16-bit system semaphore ("\SEM\..."); kErrorSemNotFound when absent.
ApiRet OsOpenSem16(HSem16* h, const char* name);
// Clears the semaphore, waking whoever waits for it to clear.
ApiRet OsSemClear16(HSem16 h);
ApiRet OsCloseSem16(HSem16 h);
