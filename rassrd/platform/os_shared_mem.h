// Named shared memory as the module calls it.
#pragma once

#include "rassrd/platform/types.h"

constexpr u32 kPagRead = 0x0001;
constexpr u32 kPagWrite = 0x0002;

// Gets access to the named shared memory object ("\SHAREMEM\..."); it lies at the same address
// in every process of the station. kErrorFileNotFound when no such object exists,
// kErrorInvalidName for a name outside "\SHAREMEM\". OsFreeMem frees the access.
ApiRet OsGetNamedSharedMem(void** p, const char* name, u32 flags);
