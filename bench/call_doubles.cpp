#include "bench/call_doubles.h"

#include <cstdint>
#include <cstdlib>

namespace doubles {
namespace {
// The settings block a named find hands out.
alignas(8) u8 g_block[256];
}  // namespace

const char* TiledText(const char* text) { return text; }
FarPtr FlatToFar(const void* p) { return static_cast<FarPtr>(reinterpret_cast<std::uintptr_t>(p)); }
void* FarToFlat(FarPtr far) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(far)); }
u16 KYV_INIT_TRACE(FarPtr, FarPtr, u16) { return 0; }
ApiRet OsGetNamedSharedMem(void** p, const char*, u32) {
  *p = g_block;
  return 0;
}
ApiRet OsOpenMutexSem(const char*, HMtx* h) {
  *h = 1;
  return 0;
}
ApiRet OsRequestMutexSem(HMtx, u32) { return 0; }
ApiRet OsQueryDbcsEnv(u32, u16, u16, u8*) { return 0; }
ApiRet OsReleaseMutexSem(HMtx) { return 0; }
ApiRet OsCloseMutexSem(HMtx) { return 0; }
ApiRet OsFreeMem(void*) { return 0; }
void* m32allc(u16 size, u32) { return std::malloc(size); }
void m32free(void* block, u32) { std::free(block); }

}  // namespace doubles
