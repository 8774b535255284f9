// The item-list save: unless overwriting is allowed or the check is waived, the module first
// makes sure the file does not exist; the RAS list service then writes the item list to it,
// and the path is recorded for the file list also when the service found the file existing.
#include "rassrd/platform/bytes.h"
#include "rassrd/core/error_log.h"
#include "rassrd/core/location.h"
#include "rassrd/core/message.h"
#include "rassrd/core/saved_paths.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "rassrd/platform/suite.h"
#include "rassrd/platform/list_layout.h"
#include "rassrd/raslists/list_requests.h"
#include "rassrd/raslists/list_service.h"
#include "rassrd/raslists/ras_status.h"
#include "rassrd/raslists/save_path.h"

namespace {

constexpr u32 kLocFile = 0x3C00;
constexpr u16 kOneValue = 1;

// The status of the existence check: 0 to go on.
u16 CheckAbsent(const char* path) {
  u8 info[kFileStatusSize];
  const ApiRet rc = OsQueryPathInfo(path, kInfoStandard, info, sizeof info);
  if (rc == kNoError) return kStatusExists;
  return rc == kErrorFileNotFound ? kStatusDone : kStatusPath;
}

}  // namespace

void SaveItemList(const Request& request, u8** out) {
  auto* response = static_cast<u8*>(m32allc(kItemSaveResponseSize, ALLOC_LOC));
  if (response == nullptr) {
    LogNoMemory(LOG_LOC);
    return;
  }
  *out = response;
  PutHeader(response, kTypeChange, kStatusDone, kFunctionItemList, kItemSaveResponseSize);
  const u32 mark = ScratchMark();
  const char* path = CopySavePath(request, kIsPath);
  const u8 flag = RequestU8(request, kIsOverwrite);
  const u16 check = path == nullptr           ? kStatusPath
                    : flag == kOverwriteCheck ? CheckAbsent(path)
                                              : kStatusDone;
  if (check != kStatusDone) {
    PutU16(response + kHdrStatus, check);
    ScratchRelease(mark);
    return;
  }
  // The value travels as a copy, like the path, so the block never leads into the request.
  auto* value = static_cast<u8*>(ScratchAlloc(kIsValueSize));
  RequestField(request, kIsValue, kIsValueSize, value);
  auto* block = static_cast<u8*>(ScratchAlloc(kItemSaveBlockSize));
  PutU16(block + kBlkCode, kRasSaveItems);
  PutU32(block + kIbPath, FlatToFar(path));
  block[kIbReserved] = 0;
  PutU16(block + kIbCount, kOneValue);
  PutU32(block + kIbValues, FlatToFar(value));
  block[kIbOverwrite] = flag == kOverwriteYes ? 1 : 0;
  const u16 rc = CallListService(block);
  PutU16(response + kHdrStatus, MapRasStatus(rc));
  if (rc == 0 || rc == kRasFileExists) {
    SavedPathRecord(SavedPath::ItemList, path);
  } else {
    LogListFailure(rc, block, LOG_LOC);
  }
  ScratchRelease(mark);
}
