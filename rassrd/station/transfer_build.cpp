// The file holds a header, the active workstations (at most 64: the first 64 in list order),
// the unit identifiers (at most 8) and the file sections. Builds are serialised station-wide.
// A path longer than the file system takes is refused with status 9 before anything is done.
// The path of a complete build is kept as a bounded string in the module's station-wide
// state, so keeping it needs no allocation.
#include "rassrd/station/transfer_build.h"

#include <cstdio>
#include <cstring>

#include "rassrd/platform/bytes.h"
#include "rassrd/core/error_log.h"
#include "rassrd/core/location.h"
#include "rassrd/core/message.h"
#include "rassrd/core/saved_paths.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "rassrd/platform/suite.h"
#include "rassrd/station/collected_file.h"
#include "rassrd/station/cxd_files.h"
#include "rassrd/platform/station_layout.h"
#include "rassrd/station/transfer_lock.h"
#include "rassrd/station/unit_query.h"
#include "rassrd/station/workstation_scan.h"

namespace {

constexpr u32 kLocFile = 0x2400;
constexpr const char* kFixedNames[kXfFixedFiles] = {"CONFIG.SYS",   "PROTOCOL.INI", "NETWORK.INI",
                                                    "PUXLOCAL.INI", "PUXNET.INI",   "LANTRAN.LOG"};
constexpr const char* kWorkFile = "PUXCDFXG.DAT";
constexpr u32 kDigitsSize = 16;
constexpr u32 kDigits = 6;

void TakeRecord(const u8* entry, u32 index, void* context) {
  u8* record = static_cast<u8*>(context) + kXfWsSize * index;
  std::memcpy(record, entry + kWsDataA, kXfWsDataASize);
  std::memcpy(record + kXfWsDataASize, entry + kWsDataB, kXfWsDataBSize);
}

void PutDigits(u8* at, int a, int b, int c) {
  char digits[kDigitsSize];
  std::snprintf(digits, sizeof digits, "%02d%02d%02d", a, b, c);
  std::memcpy(at, digits, kDigits);
}

void PutTimestamp(u8* header) {
  OsDateTime now{};
  if (OsGetDateTime(&now) != kNoError) return;
  PutDigits(header + kXfhDate, now.year % 100, now.month, now.day);
  PutDigits(header + kXfhTime, now.hours, now.minutes, now.seconds);
}

// One write of the header or a record; false (logged) when it failed or fell short.
bool WriteRecord(HFile file, const u8* bytes, u32 length) {
  u32 written = 0;
  const ApiRet rc = OsWrite(file, bytes, length, &written);
  if (rc == kNoError && written == length) return true;
  LogError(kKindOsCall, kCallWrite, rc, written, nullptr, 0, LOG_LOC);
  return false;
}

// Runs the data-file service and appends the section of name when it wrote its data: 0, or
// 1 when the transfer file could not take the section.
int AppendServiceFile(HFile file, u16 (*service)(), const char* name) {
  if (service() != 0) return 0;
  OsCopy(TiledText(kWorkFile), TiledText(name), kCopyReplace);
  return AppendCollectedFile(file, TiledText(name));
}

struct Contents {
  u8* header;
  const u8* workstations;
  u32 workstationCount;
  const u8* units;
  u16 unitCount;
  const u8* names;
  u16 nameCount;
};

// Steps after the header is complete: the records, then every section; the status.
u16 WriteContents(HFile file, const Contents& c) {
  if (!WriteRecord(file, c.header, kXfhSize)) return kStatusWriteFailed;
  for (u32 i = 0; i < c.workstationCount; ++i) {
    const u8* record = c.workstations + kXfWsSize * i;
    if (!WriteRecord(file, record, kXfWsDataASize) ||
        !WriteRecord(file, record + kXfWsDataASize, kXfWsDataBSize)) {
      return kStatusWriteFailed;
    }
  }
  for (u32 i = 0; i < c.unitCount; ++i) {
    if (!WriteRecord(file, c.units + kUnitRecordSize * i + kUnitRecordId, kUnitIdSize))
      return kStatusWriteFailed;
  }
  for (const char* name : kFixedNames) {
    if (AppendCollectedFile(file, TiledText(name)) != 0) return kStatusWriteFailed;
  }
  for (u32 i = 0; i < c.nameCount; ++i) {
    if (AppendCollectedFile(file, reinterpret_cast<const char*>(c.names + kCxdSlotSize * i)) != 0) {
      return kStatusWriteFailed;
    }
  }
  if (AppendServiceFile(file, write_PPAT, "PPAT.DAT") != 0) return kStatusWriteFailed;
  if (AppendServiceFile(file, write_obrin, "OBRIN.DAT") != 0) return kStatusWriteFailed;
  OsDelete(TiledText(kWorkFile));
  return kStatusDone;
}

u16 Build(u8 overwrite, const char* path) {
  if (overwrite == 0) {
    auto* info = static_cast<u8*>(ScratchAlloc(kFileStatusSize));
    const ApiRet rc = OsQueryPathInfo(path, kInfoStandard, info, kFileStatusSize);
    if (rc == kNoError) return kStatusExists;
    if (rc != kErrorFileNotFound) return kStatusPath;
  }
  HFile file = 0;
  u32 action = 0;
  const ApiRet open_rc =
      OsOpen(path, &file, &action, kXfhSize, kAttrNormal, kOpenExistingReplace | kOpenNewCreate,
             kAccessReadWrite | kShareDenyReadWrite | kLocalitySequential);
  if (open_rc != kNoError) {
    LogError(kKindOsCall, kCallOpen, open_rc, 0, path, static_cast<u16>(std::strlen(path)),
             LOG_LOC);
    return kStatusPath;
  }
  Contents c{};
  c.header = static_cast<u8*>(ScratchAlloc(kXfhSize));
  get_nir_version(reinterpret_cast<char*>(c.header + kXfhVersion));
  PutTimestamp(c.header);
  PutU32(c.header + kXfhWsOffset, kXfhSize);
  auto* table = static_cast<u8*>(ScratchAlloc(kXfMaxWorkstations * kXfWsSize));
  c.workstations = table;
  const ScanResult scan =
      ScanWorkstations(kXfMaxWorkstations, TakeRecord, table, &c.workstationCount);
  if (scan.failedCall != 0) {
    LogError(kKindOsCall, scan.failedCall, scan.rc, 0, nullptr, 0, LOG_LOC);
    if (scan.failedCall == kCallReleaseMutex) {
      OsClose(file);
      return kStatusResource;
    }
    c.workstationCount = 0;
  }
  const u32 unit_offset = kXfhSize + kXfhWsStride * c.workstationCount;
  auto* records = static_cast<u8*>(ScratchAlloc(kUnitRecordCapacity * kUnitRecordSize));
  c.units = records;
  u16 units = 0;
  if (QueryUnits(records, &units) == 0) c.unitCount = units;
  u8* names = nullptr;
  FindCxdFiles(&c.nameCount, &names);
  c.names = names;
  PutU16(c.header + kXfhWsCount, static_cast<u16>(c.workstationCount));
  PutU32(c.header + kXfhUnitOffset, unit_offset);
  PutU16(c.header + kXfhUnitCount, c.unitCount);
  PutU16(c.header + kXfhFileCount, static_cast<u16>(kXfFixedFiles + c.nameCount));
  PutU32(c.header + kXfhFileOffset, unit_offset + kUnitIdSize * c.unitCount);
  const u16 status = WriteContents(file, c);
  if (status == kStatusDone) SavedPathRecord(SavedPath::Transfer, path);
  if (names != nullptr) OsFreeMem(names);
  OsClose(file);
  return status;
}

}  // namespace

void BuildTransferFile(const Request& request, u8** out) {
  auto* response = static_cast<u8*>(m32allc(kXferResponseSize, ALLOC_LOC));
  if (response == nullptr) {
    LogNoMemory(LOG_LOC);
    return;
  }
  *out = response;
  PutHeader(response, kTypeCreate, kStatusDone, kFunctionStationInfo, kXferResponseSize);
  const u32 mark = ScratchMark();
  const u32 length = RequestStringLength(request, kXferPath, 0);
  u16 status = kStatusPath;
  if (length < kMaxPath) {
    auto* path = static_cast<char*>(ScratchAlloc(kMaxPath));
    RequestField(request, kXferPath, length, reinterpret_cast<u8*>(path));
    HMtx lock = 0;
    status = kStatusResource;
    if (LockTransferBuilds(&lock)) {
      status = Build(RequestU8(request, kXferOverwrite), path);
      UnlockTransferBuilds(lock);
    }
  }
  PutU16(response + kHdrStatus, status);
  ScratchRelease(mark);
}
