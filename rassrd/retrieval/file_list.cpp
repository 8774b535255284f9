// The audit path is read under the station-wide lock of settings requests, so the list never
// takes its base from a path that a settings change is writing.
#include "rassrd/retrieval/file_list.h"

#include <cstring>

#include "rassrd/platform/bytes.h"
#include "rassrd/core/error_log.h"
#include "rassrd/core/location.h"
#include "rassrd/core/message.h"
#include "rassrd/core/station_lock.h"
#include "rassrd/core/saved_paths.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_shared_mem.h"
#include "rassrd/platform/os_sync.h"
#include "rassrd/platform/station_objects.h"
#include "rassrd/platform/suite.h"
#include "rassrd/retrieval/audit_files.h"
#include "rassrd/retrieval/retrieval_layout.h"
#include "rassrd/retrieval/tagged_names.h"
#include "rassrd/settings/dbcs_kit.h"
#include "rassrd/platform/settings_layout.h"

namespace {

constexpr u32 kLocFile = 0x4800;

struct SavedEntry {
  u16 tag;
  SavedPath slot;
};
constexpr SavedEntry kSavedEntries[] = {{kTagTransferFile, SavedPath::Transfer},
                                        {kTagStateList, SavedPath::StateList},
                                        {kTagItemList, SavedPath::ItemList}};

// The audit path with a zero behind its 64 bytes, copied while no settings change runs.
char* CopyAuditPath(const u8* block) {
  auto* path = static_cast<char*>(ScratchAlloc(kPathField + 1));
  HMtx lock = 0;
  LockStationMutex(kSettingsLockName, &lock);
  std::memcpy(path, block + BlockField(kRecAuditPath), kPathField);
  UnlockStationMutex(lock);
  return path;
}

}  // namespace

void HandleFileList(const Request& request, u8** out) {
  LoadLeadByteTable();
  if (RequestU8(request, kHdrType) != kTypeQuery) return;
  auto* response = static_cast<u8*>(m32allc(kFileListResponseSize, ALLOC_LOC));
  if (response == nullptr) {
    LogNoMemory(LOG_LOC);
    return;
  }
  *out = response;
  PutHeader(response, kTypeQuery, kStatusDone, kFunctionFileList, kFlEmptyLength);
  u8* list = response + kFlEntries;
  u16 used = 0;
  AddTaggedName(kTagErrorLog, kErrorLogName, list, &used);
  AddTaggedName(kTagMessageLog, kMessageLogName, list, &used);
  const u32 mark = ScratchMark();
  auto* saved = static_cast<char*>(ScratchAlloc(kSavedPathSize));
  for (const SavedEntry& e : kSavedEntries) {
    AddTaggedName(e.tag, SavedPathGet(e.slot, saved) ? saved : nullptr, list, &used);
  }
  void* attached = nullptr;
  const ApiRet rc =
      OsGetNamedSharedMem(&attached, TiledText(kSettingsBlockName), kPagRead | kPagWrite);
  if (rc != kNoError) {
    LogError(kKindOsCall, kCallGetSharedMem, rc, 0, nullptr, 0, LOG_LOC);
    PutU16(response + kHdrStatus, kStatusResource);
    ScratchRelease(mark);
    return;
  }
  const char* audit_path = CopyAuditPath(static_cast<const u8*>(attached));
  if (audit_path[0] != '\0') CollectAuditFiles(audit_path, list, &used);
  OsFreeMem(attached);
  PutU16(response + kHdrLength, static_cast<u16>(kFlEmptyLength + used));
  PutU16(list + used, kTagEnd);
  ScratchRelease(mark);
}
