// The queries of both lists: one call of the RAS list service into a query buffer of the
// handler's, whose grouped result is flattened into the response.
#include <cstring>

#include "rassrd/platform/bytes.h"
#include "rassrd/core/error_log.h"
#include "rassrd/core/location.h"
#include "rassrd/core/message.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"
#include "rassrd/raslists/list_flatten.h"
#include "rassrd/platform/list_layout.h"
#include "rassrd/raslists/list_requests.h"
#include "rassrd/raslists/list_service.h"
#include "rassrd/raslists/ras_status.h"

namespace {

constexpr u32 kLocFile = 0x3000;
constexpr u32 kListWords = 3;

// All that differs between the two queries.
struct QueryVariant {
  u16 function;
  u32 selector;
  u32 resultPointer;
  bool words;
  u32 countAt;
  u32 firstEntry;
  ListShape shape;
};

constexpr QueryVariant kStates = {kFunctionStateList,
                                  kQbStateSelector,
                                  kQbStateResult,
                                  true,
                                  kRspStateCount,
                                  kRspStateFirst,
                                  {kResStateGroupCount, kResStateFirstGroup, kItmBytesReadState,
                                   kStateEntrySize, kStateCapacity, true}};
constexpr QueryVariant kItems = {kFunctionItemList,
                                 kQbItemSelector,
                                 kQbItemResult,
                                 false,
                                 kRspItemCount,
                                 kRspItemFirst,
                                 {kResItemGroupCount, kResItemFirstGroup, kItmBytesReadItem,
                                  kItemEntrySize, kItemCapacity, false}};

// The length of a response with n entries, in the 16-bit arithmetic of the header.
u16 ResponseLength(const QueryVariant& v, u32 n) {
  return static_cast<u16>(v.firstEntry + n * v.shape.entrySize);
}

void Query(const QueryVariant& v, u8** out) {
  auto* response = static_cast<u8*>(m32allc(kListResponseSize, ALLOC_LOC));
  if (response == nullptr) {
    LogNoMemory(LOG_LOC);
    return;
  }
  *out = response;
  PutHeader(response, kTypeQuery, kStatusDone, v.function, ResponseLength(v, 1));
  const u32 mark = ScratchMark();
  auto* block = static_cast<u8*>(ScratchAlloc(kQueryBlockSize));
  PutU16(block + kBlkCode, kRasQuery);
  PutU32(block + kQbBufferLength, kQueryBufferSize);
  auto* buffer = static_cast<u8*>(m32allc(kQueryBufferSize, ALLOC_LOC));
  if (buffer == nullptr) {
    LogNoMemory(LOG_LOC);
    PutU16(response + kHdrStatus, kStatusResource);
    ScratchRelease(mark);
    return;
  }
  const QueryBuffer view{buffer, kQueryBufferSize, FlatToFar(buffer)};
  PutU32(block + kQbBuffer, view.far);
  std::memset(buffer, 0, kQueryBufferSize);
  block[v.selector] = 1;
  std::memset(block + kQbSpaces, ' ', kQbSpacesLength);
  const u16 rc = CallListService(block);
  if (rc != 0) {
    PutU16(response + kHdrStatus, MapRasStatus(rc));
    LogListFailure(rc, block, LOG_LOC);
    m32free(buffer, ALLOC_LOC);
    ScratchRelease(mark);
    return;
  }
  u32 offset = 0;
  u16 n = 0;
  if (ResultOffset(view, v.shape, GetU32(block + v.resultPointer), &offset)) {
    if (v.words)
      std::memcpy(response + kRspStateWords, buffer + offset + kResStateWords, 2 * kListWords);
    n = FlattenResult(v.shape, view, offset, response + v.firstEntry);
  }
  PutU16(response + v.countAt, n);
  PutU16(response + kHdrLength, ResponseLength(v, n));
  m32free(buffer, ALLOC_LOC);
  ScratchRelease(mark);
}

}  // namespace

void QueryStateList(u8** out) { Query(kStates, out); }
void QueryItemList(u8** out) { Query(kItems, out); }
