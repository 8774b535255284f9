#include "rassrd/station/transfer_lock.h"

#include "rassrd/core/error_log.h"
#include "rassrd/core/location.h"
#include "rassrd/core/station_lock.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_sync.h"
#include "rassrd/platform/station_objects.h"

namespace {
constexpr u32 kLocFile = 0x2C00;
}  // namespace

bool LockTransferBuilds(HMtx* lock) {
  // A build that died holding the lock leaves nothing the next build relies on: every build
  // writes its work files anew.
  u32 failed = 0;
  const ApiRet rc = LockStationMutex(TiledText(kTransferBuildLockName), lock, &failed);
  if (rc == kNoError || rc == kErrorSemNotFound) return true;
  LogError(kKindOsCall, failed, rc, 0, nullptr, 0, LOG_LOC);
  return false;
}

void UnlockTransferBuilds(HMtx lock) { UnlockStationMutex(lock); }
