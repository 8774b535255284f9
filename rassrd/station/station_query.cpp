// The response holds at most 17 workstation entries, the most that fit beside 8 unit
// entries; further active entries are not reported. Each entry's first half is the 14 bytes
// of dataB and two zeros: the two bytes after dataB begin the suite's next pointer, which
// means nothing to a requester.
#include "rassrd/station/station_query.h"

#include <cstring>

#include "rassrd/platform/bytes.h"
#include "rassrd/core/error_log.h"
#include "rassrd/core/location.h"
#include "rassrd/core/message.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"
#include "rassrd/platform/station_layout.h"
#include "rassrd/station/unit_query.h"
#include "rassrd/station/workstation_scan.h"

namespace {

constexpr u32 kLocFile = 0x2000;

void TakeEntry(const u8* entry, u32 index, void* context) {
  auto* response = static_cast<u8*>(context);
  u8* at = response + kQueryWsFirst + kQueryWsSize * index;
  std::memcpy(at + kQueryWsDataB, entry + kWsDataB, kWsDataBSize);
  std::memset(at + kQueryWsDataB + kWsDataBSize, 0, kQueryWsFieldSize - kWsDataBSize);
  std::memcpy(at + kQueryWsDataA, entry + kWsDataA, kQueryWsFieldSize);
  PutU16(response + kQueryWsCount, static_cast<u16>(index + 1));
}

void PutUnits(u8* units, const u8* records, u16 count) {
  PutU16(units + kUnitBlockCount, count);
  for (u32 i = 0; i < count; ++i) {
    u8* at = units + kUnitBlockFirst + kUnitEntrySize * i;
    std::memcpy(at, records + kUnitRecordSize * i + kUnitRecordId, kUnitIdSize);
    at[kUnitIdSize] = kLineFeed;
  }
  units[kUnitBlockFirst + kUnitEntrySize * count] = 0;
}

}  // namespace

void QueryStation(const Request& /*request*/, u8** out) {
  auto* response = static_cast<u8*>(m32allc(kStationResponseSize, ALLOC_LOC));
  if (response == nullptr) {
    LogNoMemory(LOG_LOC);
    return;
  }
  *out = response;
  PutHeader(response, kTypeQuery, kStatusDone, kFunctionStationInfo, kStationHeaderLength);
  get_nir_version(reinterpret_cast<char*>(response + kQueryVersion));
  PutU16(response + kQueryWsCount, 0);
  u32 taken = 0;
  const ScanResult scan = ScanWorkstations(kQueryMaxWorkstations, TakeEntry, response, &taken);
  if (scan.failedCall != 0) {
    LogError(kKindOsCall, scan.failedCall, scan.rc, 0, nullptr, 0, LOG_LOC);
    PutU16(response + kHdrStatus, kStatusResource);
    return;
  }
  u8* units = response + kQueryWsFirst + kQueryWsSize * taken;
  PutU16(units + kUnitBlockCount, 0);
  const u32 mark = ScratchMark();
  auto* records = static_cast<u8*>(ScratchAlloc(kUnitRecordCapacity * kUnitRecordSize));
  u16 count = 0;
  if (QueryUnits(records, &count) != 0) {
    PutU16(response + kHdrStatus, kStatusUnitQuery);
  } else {
    PutUnits(units, records, count);
    const auto end = static_cast<u32>(units - response) + kUnitBlockFirst + kUnitEntrySize * count;
    PutU16(response + kHdrLength, static_cast<u16>(end + 1));
  }
  ScratchRelease(mark);
}
