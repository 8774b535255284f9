#include "rassrd/core/station_lock.h"

#include "rassrd/core/error_log.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_sync.h"

ApiRet LockStationMutex(const char* name, HMtx* h, u32* failedCall) {
  *h = 0;
  HMtx m = 0;
  const ApiRet open_rc = OsOpenMutexSem(name, &m);
  if (open_rc != kNoError) {
    if (failedCall != nullptr) *failedCall = kCallOpenMutex;
    return open_rc;
  }
  ApiRet rc = OsRequestMutexSem(m, kWaitForever);
  if (rc == kErrorSemOwnerDied) rc = OsRequestMutexSem(m, kWaitForever);
  if (rc != kNoError) {
    OsCloseMutexSem(m);
    if (failedCall != nullptr) *failedCall = kCallRequestMutex;
    return rc;
  }
  *h = m;
  return kNoError;
}

void UnlockStationMutex(HMtx h) {
  if (h == 0) return;
  OsReleaseMutexSem(h);
  OsCloseMutexSem(h);
}
