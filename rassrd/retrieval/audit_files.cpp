// The pattern and each full name are built in one 64-byte buffer: the prefix and the base
// stay at its start, and only the tail behind them changes from name to name.
#include "rassrd/retrieval/audit_files.h"

#include <cstring>

#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "rassrd/retrieval/retrieval_layout.h"
#include "rassrd/retrieval/tagged_names.h"
#include "rassrd/settings/last_index.h"

namespace {

constexpr char kPatternTail[] = ".*";
constexpr u32 kDigits = 3;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Writes the prefix the audit path needs into buffer; returns its length. A path with a
// drive, or a network path (second byte a backslash), needs none; a path rooted on the
// current drive gets that drive; a relative path gets the current drive and directory, or
// nothing when the directory cannot be read.
u32 WritePrefix(const char* path, char* buffer) {
  if (LastIndexOfByte(path, ':') >= 0 || path[1] == '\\') return 0;
  u32 disk = 0;
  u32 map = 0;
  OsQueryCurrentDisk(&disk, &map);
  buffer[0] = static_cast<char>('A' + disk - 1);
  buffer[1] = ':';
  if (path[0] == '\\') return 2;
  buffer[2] = '\\';
  u32 room = kCurrentDirRoom;
  if (OsQueryCurrentDir(0, buffer + 3, &room) != kNoError) return 0;
  const u32 dir = static_cast<u32>(std::strlen(buffer + 3));
  if (dir == 0) return 3;
  buffer[3 + dir] = '\\';
  return 4 + dir;
}

// A found name is numbered when its last '.' is not its first byte and three digits follow.
bool IsNumbered(const char* name, i32 dot) {
  if (dot <= 0) return false;
  for (u32 i = 1; i <= kDigits; ++i) {
    if (!IsDigit(name[static_cast<u32>(dot) + i])) return false;
  }
  return true;
}

}  // namespace

void CollectAuditFiles(const char* auditPath, u8* list, u16* used) {
  const u32 mark = ScratchMark();
  auto* buffer = static_cast<char*>(ScratchAlloc(kAuditNameBuffer));
  auto* record = static_cast<u8*>(ScratchAlloc(kFindRecordSize));
  const i32 dot = LastIndexOfByte(auditPath, '.');
  const u32 base = dot < 0 ? static_cast<u32>(std::strlen(auditPath)) : static_cast<u32>(dot);
  const u32 stem = WritePrefix(auditPath, buffer) + base;
  if (stem + sizeof kPatternTail > kAuditNameBuffer) {
    ScratchRelease(mark);
    return;
  }
  std::memcpy(buffer + stem - base, auditPath, base);
  std::memcpy(buffer + stem, kPatternTail, sizeof kPatternTail);
  HDir search = kHdirSystem;
  u32 count = 1;
  ApiRet rc =
      OsFindFirst(buffer, &search, kAttrReadOnly, record, kFindRecordSize, &count, kInfoStandard);
  while (rc == kNoError && count == 1) {
    const char* found = reinterpret_cast<const char*>(record + kFindRecordNameOffset);
    const i32 at = LastIndexOfByte(found, '.');
    if (IsNumbered(found, at)) {
      const char* tail = found + at;
      const u32 tail_size = static_cast<u32>(std::strlen(tail)) + 1;
      if (stem + tail_size <= kAuditNameBuffer) {
        std::memcpy(buffer + stem, tail, tail_size);
        AddTaggedName(kTagAuditFile, buffer, list, used);
      }
    }
    count = 1;
    rc = OsFindNext(search, record, kFindRecordSize, &count);
  }
  OsFindClose(search);
  ScratchRelease(mark);
}
