#include "rassrd/station/workstation_scan.h"

#include <cstdint>

#include "rassrd/platform/bytes.h"
#include "rassrd/core/error_log.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_sync.h"
#include "rassrd/platform/station_objects.h"
#include "rassrd/platform/suite.h"
#include "rassrd/platform/station_layout.h"

namespace {

constexpr u32 kListWaitMs = 5000;

const u8* NextEntry(const u8* entry) {
  return reinterpret_cast<const u8*>(static_cast<std::uintptr_t>(GetU32(entry + kWsNext)));
}

}  // namespace

ScanResult ScanWorkstations(u32 capacity, TakeWorkstation take, void* context, u32* taken) {
  *taken = 0;
  HMtx mutex = 0;
  const ApiRet open_rc = OsOpenMutexSem(TiledText(kWorkstationMutexName), &mutex);
  if (open_rc != kNoError) return {kCallOpenMutex, open_rc};
  const ApiRet request_rc = OsRequestMutexSem(mutex, kListWaitMs);
  if (request_rc != kNoError) {
    OsCloseMutexSem(mutex);
    return {kCallRequestMutex, request_rc};
  }
  for (auto* entry = static_cast<const u8*>(WS_List_Man_Read());
       entry != nullptr && *taken < capacity; entry = NextEntry(entry)) {
    if (GetU16(entry + kWsActive) != 0) take(entry, (*taken)++, context);
  }
  const ApiRet release_rc = OsReleaseMutexSem(mutex);
  OsCloseMutexSem(mutex);
  if (release_rc != kNoError) return {kCallReleaseMutex, release_rc};
  return {0, kNoError};
}
