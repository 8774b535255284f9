// Function 1. Type 5 returns the settings record; type 1 changes one group of it, chosen by
// the subcommand, and a change that ends with status 0 is announced on the notification
// semaphore. The block is attached for the length of one request, and settings requests
// are serialised station-wide so that no request reads a record another is changing.
#include "rassrd/settings/settings_handler.h"

#include <cstring>

#include "rassrd/platform/bytes.h"
#include "rassrd/core/error_log.h"
#include "rassrd/core/location.h"
#include "rassrd/core/message.h"
#include "rassrd/core/station_lock.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_shared_mem.h"
#include "rassrd/platform/os_sync.h"
#include "rassrd/platform/station_objects.h"
#include "rassrd/platform/suite.h"
#include "rassrd/settings/audit_switch.h"
#include "rassrd/settings/dbcs_kit.h"
#include "rassrd/settings/settings_changes.h"
#include "rassrd/platform/settings_layout.h"

namespace {

constexpr u32 kLocFile = 0x0800;
constexpr u16 kSemNameLength = 15;

void Query(u8* block, u8** out) {
  auto* response = static_cast<u8*>(m32allc(kQueryResponseSize, ALLOC_LOC));
  if (response == nullptr) {
    LogNoMemory(LOG_LOC);
    return;
  }
  *out = response;
  PutHeader(response, kTypeQuery, kStatusDone, kFunctionSettings, kQueryResponseSize);
  std::memcpy(response + kMsgRecord, block + kBlkRecord, kRecordSize);
}

void Announce() {
  const char* name = TiledText(kSettingsSemName);
  HSem16 sem = 0;
  const ApiRet open_rc = OsOpenSem16(&sem, name);
  if (open_rc != kNoError) {
    LogError(kKindOsCall, kCallOpenSem16, open_rc, 0, name, kSemNameLength, LOG_LOC);
    return;
  }
  const ApiRet clear_rc = OsSemClear16(sem);
  OsCloseSem16(sem);
  if (clear_rc != kNoError) {
    LogError(kKindOsCall, kCallClearSem16, clear_rc, 0, name, kSemNameLength, LOG_LOC);
  }
}

void Change(const Request& request, u8* block, u8** out) {
  auto* response = static_cast<u8*>(m32allc(kChangeResponseSize, ALLOC_LOC));
  if (response == nullptr) {
    LogNoMemory(LOG_LOC);
    return;
  }
  *out = response;
  PutHeader(response, kTypeChange, kStatusDone, kFunctionSettings, kChangeResponseSize);
  u16 status = kStatusDone;
  switch (RequestU8(request, kMsgSubcommand)) {
    case kSubcommandAudit:
      status = SwitchAudit(request, block);
      break;
    case kSubcommandAuditPath:
      status = SetAuditPath(request, block);
      break;
    case kSubcommandProgram:
      status = SetProgram(request, block);
      break;
    default:
      break;
  }
  PutU16(response + kHdrStatus, status);
  if (status == kStatusDone) Announce();
}

}  // namespace

void HandleSettings(const Request& request, u8** out) {
  void* attached = nullptr;
  const ApiRet rc =
      OsGetNamedSharedMem(&attached, TiledText(kSettingsBlockName), kPagRead | kPagWrite);
  if (rc != kNoError) {
    LogError(kKindOsCall, kCallGetSharedMem, rc, 0, nullptr, 0, LOG_LOC);
    return;
  }
  auto* block = static_cast<u8*>(attached);
  HMtx lock = 0;
  LockStationMutex(kSettingsLockName, &lock);
  LoadLeadByteTable();
  const u8 type = RequestU8(request, kHdrType);
  if (type == kTypeQuery) {
    Query(block, out);
  } else if (type == kTypeChange) {
    Change(request, block, out);
  }
  UnlockStationMutex(lock);
  OsFreeMem(block);
}
