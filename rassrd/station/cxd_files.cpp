#include "rassrd/station/cxd_files.h"

#include <cstring>

#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "rassrd/platform/station_layout.h"

void FindCxdFiles(u16* count, u8** block) {
  *count = 0;
  *block = nullptr;
  void* p = nullptr;
  if (OsAllocMem(&p, kCxdBlockSize) != kNoError) return;
  *block = static_cast<u8*>(p);
  const u32 mark = ScratchMark();
  auto* found = static_cast<u8*>(ScratchAlloc(kFindRecordSize));
  HDir dir = kHdirSystem;
  u32 names = 1;
  ApiRet rc = OsFindFirst(TiledText("*.CXD"), &dir, kAttrReadOnly, found, kFindRecordSize, &names,
                          kInfoStandard);
  while (rc == kNoError && names == 1) {
    std::memcpy(*block + kCxdSlotSize * *count, found + kFindRecordNameOffset, kCxdSlotSize);
    (*block)[kCxdSlotSize * *count + kCxdSlotSize - 1] = 0;
    if (++*count == kCxdSlots) break;
    rc = OsFindNext(dir, found, kFindRecordSize, &names);
  }
  OsFindClose(dir);
  ScratchRelease(mark);
}
