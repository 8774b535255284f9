// The station side of the named semaphores: creating them, and the owner's side of a 16-bit
// semaphore (set and wait for a clear).
#pragma once

#include "emu/os/shared_objects.h"
#include "rassrd/platform/types.h"

namespace emu {

// Size of the object that holds one mutex or one semaphore.
u32 SyncObjectSize(ObjectKind kind);
// (Re)initialises the lock of a mutex or semaphore object at p: unowned, semaphore clear.
void InitSyncObject(ObjectKind kind, void* p);

ApiRet CreateMutexSem(const char* name);
ApiRet CreateSem16(const char* name);
ApiRet OsSemSet16(HSem16 h);
// Number of clears the semaphore has seen; a waiter remembers it and waits for a change, so
// no clear between two waits is missed.
ApiRet SemClearCount16(HSem16 h, u32* count);
// Waits until the semaphore has been cleared since the count seen was taken, at most
// timeoutMs. kErrorTimeout when it ran out.
ApiRet SemWaitClear16(HSem16 h, u32 seen, u32 timeoutMs);

// The upper bound the station configuration puts on mutex waits (0 = none).
void SetMutexWaitCap(u32 ms);

}  // namespace emu
