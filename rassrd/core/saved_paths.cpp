#include "rassrd/core/saved_paths.h"

#include <cstring>

#include "rassrd/core/module_state.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_sync.h"
#include "rassrd/platform/station_objects.h"

namespace {

// Each slot: u32 1 when it holds a path, then the path's bytes.
constexpr u32 kSlotsOffset = 16;
constexpr u32 kSlotSize = 4 + kSavedPathSize;
static_assert(kSlotsOffset + 3 * kSlotSize <= kModuleStateSize);

u8* Slot(SavedPath which) {
  return ModuleStateBlock() + kSlotsOffset + static_cast<u32>(which) * kSlotSize;
}

// The station-wide lock of the slots; 0 when the station has none (the slots are then this
// process's own, see ModuleStateBlock).
HMtx Lock() {
  HMtx h = 0;
  if (OsOpenMutexSem(kModuleStateLockName, &h) != kNoError) return 0;
  const ApiRet rc = OsRequestMutexSem(h, kWaitForever);
  // A holder that died left the slots as they were: each store below is complete before its
  // flag says so, so the lock is taken again.
  if (rc == kErrorSemOwnerDied) return OsRequestMutexSem(h, kWaitForever) == kNoError ? h : 0;
  if (rc != kNoError) {
    OsCloseMutexSem(h);
    return 0;
  }
  return h;
}

void Unlock(HMtx h) {
  if (h == 0) return;
  OsReleaseMutexSem(h);
  OsCloseMutexSem(h);
}

}  // namespace

bool SavedPathGet(SavedPath which, char* out) {
  const HMtx h = Lock();
  const u8* slot = Slot(which);
  const bool present = slot[0] != 0;
  if (present) {
    std::memcpy(out, slot + 4, kSavedPathSize);
    out[kSavedPathSize - 1] = 0;
  }
  Unlock(h);
  return present;
}

void SavedPathRecord(SavedPath which, const char* path) {
  const HMtx h = Lock();
  u8* slot = Slot(which);
  const std::size_t n = std::strlen(path);
  const bool same = slot[0] != 0 && std::strncmp(reinterpret_cast<const char*>(slot + 4), path, kSavedPathSize) == 0 &&
                    n < kSavedPathSize;
  if (!same) {
    slot[0] = 0;
    if (n < kSavedPathSize) {
      std::memcpy(slot + 4, path, n + 1);
      slot[0] = 1;
    }
  }
  Unlock(h);
}
