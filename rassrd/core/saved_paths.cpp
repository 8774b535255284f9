#include "rassrd/core/saved_paths.h"

#include <cstring>

#include "rassrd/core/module_state.h"
#include "rassrd/core/station_lock.h"
#include "rassrd/platform/station_objects.h"

namespace {

// Each slot: u32 1 when it holds a path, then the path's bytes.
constexpr u32 kSlotsOffset = 16;
constexpr u32 kSlotSize = 4 + kSavedPathSize;
static_assert(kSlotsOffset + 3 * kSlotSize <= kModuleStateSize);

u8* Slot(SavedPath which) {
  return ModuleStateBlock() + kSlotsOffset + static_cast<u32>(which) * kSlotSize;
}

}  // namespace

// The slots are read and written under the station-wide lock; without it (a station that
// lacks it) the slots are this process's own, see ModuleStateBlock.
bool SavedPathGet(SavedPath which, char* out) {
  HMtx h = 0;
  LockStationMutex(kModuleStateLockName, &h);
  const u8* slot = Slot(which);
  const bool present = slot[0] != 0;
  if (present) {
    std::memcpy(out, slot + 4, kSavedPathSize);
    out[kSavedPathSize - 1] = 0;
  }
  UnlockStationMutex(h);
  return present;
}

void SavedPathRecord(SavedPath which, const char* path) {
  HMtx h = 0;
  LockStationMutex(kModuleStateLockName, &h);
  u8* slot = Slot(which);
  const std::size_t n = std::strlen(path);
  const bool same =
      slot[0] != 0 &&
      std::strncmp(reinterpret_cast<const char*>(slot + 4), path, kSavedPathSize) == 0 &&
      n < kSavedPathSize;
  if (!same) {
    slot[0] = 0;
    if (n < kSavedPathSize) {
      std::memcpy(slot + 4, path, n + 1);
      slot[0] = 1;
    }
  }
  UnlockStationMutex(h);
}
