// The state-list update: the identifiers of a returned state list go to the RAS list
// service in two passes, first those whose state is nonzero, then those whose state is zero.
// A pass of more identifiers than the array's 100 slots is made as several calls, in
// request order, so no identifier is lost and the second pass still follows the first.
#include <cstring>

#include "rassrd/platform/bytes.h"
#include "rassrd/core/error_log.h"
#include "rassrd/core/location.h"
#include "rassrd/core/message.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"
#include "rassrd/platform/list_layout.h"
#include "rassrd/raslists/list_requests.h"
#include "rassrd/raslists/list_service.h"
#include "rassrd/raslists/ras_status.h"

namespace {

constexpr u32 kLocFile = 0x3400;
constexpr u32 kIdentifierSize = 4;

// One pass: the entries whose state is nonzero (on) or zero, in calls of at most 100
// identifiers; a batch without identifiers is not sent. Returns the return code of the call
// that failed, or 0.
u16 Pass(const Request& request, bool on, u8* block, u8* identifiers) {
  const u16 entries = RequestU16(request, kUpdCount);
  u32 next = 0;
  for (;;) {
    std::memset(identifiers, 0, kIdentifierSlots * kIdentifierSize);
    u16 count = 0;
    for (; next < entries && count < kIdentifierSlots; ++next) {
      const u32 entry = kUpdFirstEntry + next * kStateEntrySize;
      if ((RequestU16(request, entry + kEntState) != 0) != on) continue;
      PutU32(identifiers + count * kIdentifierSize, RequestU32(request, entry + kEntIdentifier));
      ++count;
    }
    PutU16(block + kUbCount, count);
    block[kUbSelector] = on ? 1 : 0;
    PutU16(block + kUbSecondWord, RequestU16(request, kUpdSecondWord));
    PutU16(block + kUbFirstWord, RequestU16(request, kUpdFirstWord));
    if (count != 0) {
      const u16 rc = CallListService(block);
      if (rc != 0) return rc;
    }
    if (next >= entries) return 0;
  }
}

}  // namespace

void UpdateStateList(const Request& request, u8** out) {
  auto* response = static_cast<u8*>(m32allc(kUpdateResponseSize, ALLOC_LOC));
  if (response == nullptr) {
    LogNoMemory(LOG_LOC);
    return;
  }
  *out = response;
  PutHeader(response, kTypeChange, kStatusDone, kFunctionStateList, kUpdateResponseSize);
  const u32 mark = ScratchMark();
  auto* block = static_cast<u8*>(ScratchAlloc(kUpdateBlockSize));
  auto* identifiers = static_cast<u8*>(ScratchAlloc(kIdentifierSlots * kIdentifierSize));
  PutU16(block + kBlkCode, kRasUpdateStates);
  PutU32(block + kUbIdentifiers, FlatToFar(identifiers));
  block[kUbWordsGiven] =
      RequestU16(request, kUpdFirstWord) != 0 || RequestU16(request, kUpdSecondWord) != 0 ? 1 : 0;
  u16 rc = Pass(request, true, block, identifiers);
  if (rc == 0) rc = Pass(request, false, block, identifiers);
  if (rc != 0) {
    PutU16(response + kHdrStatus, MapRasStatus(rc));
    LogListFailure(rc, block, LOG_LOC);
  } else {
    PutU16(response + kUpdResult, GetU16(block + kUbResult));
  }
  ScratchRelease(mark);
}
