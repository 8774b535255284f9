#include "rassrd/core/module_state.h"

#include <atomic>
#include <mutex>

#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_shared_mem.h"
#include "rassrd/platform/station_objects.h"

u8* ModuleStateBlock() {
  static u8* block = nullptr;
  static std::once_flag once;
  // The access is kept for the life of the process: the state is read at every request.
  std::call_once(once, [] {
    void* p = nullptr;
    if (OsGetNamedSharedMem(&p, kModuleStateName, kPagRead | kPagWrite) != kNoError)
      p = TiledStatic(kModuleStateSize);
    block = static_cast<u8*>(p);
  });
  return block;
}

u32 StateGet(StateWord w) {
  auto* word = reinterpret_cast<u32*>(ModuleStateBlock() + static_cast<u32>(w));
  return std::atomic_ref<u32>(*word).load(std::memory_order_relaxed);
}

void StateSet(StateWord w, u32 value) {
  auto* word = reinterpret_cast<u32*>(ModuleStateBlock() + static_cast<u32>(w));
  std::atomic_ref<u32>(*word).store(value, std::memory_order_relaxed);
}
