#include "rassrd/station/transfer_lock.h"

#include "rassrd/core/error_log.h"
#include "rassrd/core/location.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_sync.h"
#include "rassrd/platform/station_objects.h"

namespace {
constexpr u32 kLocFile = 0x2C00;
}  // namespace

bool LockTransferBuilds(HMtx* lock) {
  *lock = 0;
  HMtx h = 0;
  const ApiRet open_rc = OsOpenMutexSem(TiledText(kTransferBuildLockName), &h);
  if (open_rc == kErrorSemNotFound) return true;
  if (open_rc != kNoError) {
    LogError(kKindOsCall, kCallOpenMutex, open_rc, 0, nullptr, 0, LOG_LOC);
    return false;
  }
  ApiRet rc = OsRequestMutexSem(h, kWaitForever);
  // A build that died holding the lock leaves nothing the next build relies on: every build
  // writes its work files anew.
  if (rc == kErrorSemOwnerDied) rc = OsRequestMutexSem(h, kWaitForever);
  if (rc != kNoError) {
    OsCloseMutexSem(h);
    LogError(kKindOsCall, kCallRequestMutex, rc, 0, nullptr, 0, LOG_LOC);
    return false;
  }
  *lock = h;
  return true;
}

void UnlockTransferBuilds(HMtx lock) {
  if (lock == 0) return;
  OsReleaseMutexSem(lock);
  OsCloseMutexSem(lock);
}
