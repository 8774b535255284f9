// The state-list save: the RAS list service writes the state list to the file the request
// names, and a save that is done records the path for the file list.
#include "rassrd/platform/bytes.h"
#include "rassrd/core/error_log.h"
#include "rassrd/core/location.h"
#include "rassrd/core/message.h"
#include "rassrd/core/saved_paths.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"
#include "rassrd/platform/list_layout.h"
#include "rassrd/raslists/list_requests.h"
#include "rassrd/raslists/list_service.h"
#include "rassrd/raslists/ras_status.h"
#include "rassrd/raslists/save_path.h"

namespace {
constexpr u32 kLocFile = 0x3800;
}  // namespace

void SaveStateList(const Request& request, u8** out) {
  auto* response = static_cast<u8*>(m32allc(kStateSaveResponseSize, ALLOC_LOC));
  if (response == nullptr) {
    LogNoMemory(LOG_LOC);
    return;
  }
  *out = response;
  PutHeader(response, kTypeCreate, kStatusDone, kFunctionStateList, kStateSaveResponseSize);
  const u32 mark = ScratchMark();
  const char* path = CopySavePath(request, kSsPath);
  if (path == nullptr) {
    PutU16(response + kHdrStatus, kStatusPath);
    ScratchRelease(mark);
    return;
  }
  auto* block = static_cast<u8*>(ScratchAlloc(kStateSaveBlockSize));
  PutU16(block + kBlkCode, kRasSaveStates);
  PutU32(block + kSbPath, FlatToFar(path));
  block[kSbOverwrite] = RequestU8(request, kSsOverwrite) == kOverwriteYes ? 1 : 0;
  block[kSbReserved] = 0;
  const u16 rc = CallListService(block);
  PutU16(response + kHdrStatus, MapRasStatus(rc));
  if (rc == 0) {
    SavedPathRecord(SavedPath::StateList, path);
    PutU16(response + kSsResult, 0);
  } else if (rc != kRasFileExists) {
    LogListFailure(rc, block, LOG_LOC);
  }
  ScratchRelease(mark);
}
