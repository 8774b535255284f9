#include "rassrd/station/unit_query.h"

#include "rassrd/platform/bytes.h"
#include "rassrd/core/srd_gateway.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/station_layout.h"

u16 QueryUnits(u8* records, u16* count) {
  const u32 mark = ScratchMark();
  auto* block = static_cast<u8*>(ScratchAlloc(kUnitQueryBlockSize));
  PutU16(block + kUqKind, kSrdQueryUnits);
  PutU32(block + kUqRecords, FlatToFar(records));
  CallSrd(FlatToFar(block));
  const u16 rc = GetU16(block + kUqReturnCode);
  const u16 stored = GetU16(block + kUqCount);
  *count = stored < kMaxUnits ? stored : static_cast<u16>(kMaxUnits);
  ScratchRelease(mark);
  return rc;
}
