// Do-nothing stand-ins for the platform and suite calls a settings query makes, in a file of
// their own so that the compiler calls each one as it calls the real ones: the floor that the
// in-process settings query is measured against.
#pragma once

#include "rassrd/platform/types.h"

namespace doubles {

const char* TiledText(const char* text);
FarPtr FlatToFar(const void* p);
void* FarToFlat(FarPtr far);
u16 KYV_INIT_TRACE(FarPtr component, FarPtr maskRef, u16 id);
ApiRet OsGetNamedSharedMem(void** p, const char* name, u32 flags);
ApiRet OsOpenMutexSem(const char* name, HMtx* h);
ApiRet OsRequestMutexSem(HMtx h, u32 timeoutMs);
ApiRet OsQueryDbcsEnv(u32 len, u16 country, u16 codepage, u8* buf);
ApiRet OsReleaseMutexSem(HMtx h);
ApiRet OsCloseMutexSem(HMtx h);
ApiRet OsFreeMem(void* p);
// The allocator's own malloc and free: the least any allocation costs.
void* m32allc(u16 size, u32 location);
void m32free(void* block, u32 location);

}  // namespace doubles
