// Each request opens the work file, moves to its chunk, reads it and closes the file again,
// so nothing stays open between requests. While it reads, the request denies others write
// access to the work file.
#include "rassrd/retrieval/chunk_handler.h"

#include "rassrd/platform/bytes.h"
#include "rassrd/core/error_log.h"
#include "rassrd/core/location.h"
#include "rassrd/core/message.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "rassrd/platform/suite.h"
#include "rassrd/retrieval/retrieval_layout.h"
#include "rassrd/retrieval/work_file.h"

namespace {

constexpr u32 kLocFile = 0x4000;
constexpr u16 kPositionLength = 4;

// Reads the chunk at index into the response; returns the status.
u16 Deliver(u16 index, u8* response) {
  const char* work = TiledText(kWorkFileName);
  HFile file = 0;
  u32 action = 0;
  const ApiRet open_rc =
      OsOpen(work, &file, &action, 0, kAttrNormal, kOpenExistingOpen | kOpenNewFail,
             kAccessReadOnly | kShareDenyWrite | kLocalitySequential);
  if (open_rc != kNoError) {
    LogError(kKindOsCall, kCallOpen, open_rc, 0, work, kWorkFileNameLength, LOG_LOC);
    return kStatusPath;
  }
  // At most 65,535 × 31,232 bytes, which a positive 32-bit distance holds.
  const auto distance = static_cast<i32>(static_cast<u32>(index) * kChunkSize);
  u32 position = 0;
  const ApiRet seek_rc = OsSetFilePtr(file, distance, kFileBegin, &position);
  if (seek_rc != kNoError) {
    const u32 mark = ScratchMark();
    auto* reported = static_cast<u8*>(ScratchAlloc(kPositionLength));
    PutU32(reported, position);
    LogError(kKindOsCall, kCallSetFilePtr, seek_rc, 0, reported, kPositionLength, LOG_LOC);
    ScratchRelease(mark);
    OsClose(file);
    return kStatusPath;
  }
  u16 status = kStatusDone;
  // A failed read that reports no count delivers nothing.
  u32 count = 0;
  const ApiRet read_rc = OsRead(file, response + kChkRspData, kChunkSize, &count);
  if (read_rc != kNoError) {
    status = kStatusReadFailed;
    LogError(kKindOsCall, kCallRead, read_rc, 0, nullptr, 0, LOG_LOC);
  }
  OsClose(file);
  PutU16(response + kHdrLength, static_cast<u16>(kChunkHeaderLength + count));
  if (count > 0) response[kChkRspHasData] = 1;
  if (count != kChunkSize) {
    response[kChkRspLast] = 1;
    const ApiRet delete_rc = OsDelete(work);
    if (delete_rc != kNoError)
      LogError(kKindOsCall, kCallDelete, delete_rc, 0, nullptr, 0, LOG_LOC);
  }
  return status;
}

}  // namespace

void HandleChunk(const Request& request, u8** out) {
  auto* response = static_cast<u8*>(m32allc(kChunkResponseSize, ALLOC_LOC));
  if (response == nullptr) {
    LogNoMemory(LOG_LOC);
    return;
  }
  *out = response;
  const u16 index = RequestU16(request, kChkReqIndex);
  PutHeader(response, kTypeChunk, kStatusDone, RequestU16(request, kHdrFunction),
            kChunkHeaderLength);
  PutU16(response + kChkRspIndex, index);
  response[kChkRspLast] = 0;
  response[kChkRspHasData] = 0;
  if (index == 0) {
    const u16 status = PrepareWorkFile(request);
    if (status != kStatusDone) {
      PutU16(response + kHdrStatus, status);
      return;
    }
  }
  PutU16(response + kHdrStatus, Deliver(index, response));
}
