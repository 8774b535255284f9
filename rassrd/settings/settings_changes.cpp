#include "rassrd/settings/settings_changes.h"

#include <cstring>

#include "rassrd/platform/bytes.h"
#include "rassrd/core/message.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "rassrd/settings/last_index.h"
#include "rassrd/platform/settings_layout.h"

namespace {

constexpr u32 kMsgAuditOption = MessageField(kRecAuditOption);
constexpr u32 kMsgAuditValue = MessageField(kRecAuditValue);
constexpr u32 kMsgAuditPath = MessageField(kRecAuditPath);
constexpr u32 kMsgProgramOption = MessageField(kRecProgramOption);
constexpr u32 kMsgProgramFlag = MessageField(kRecProgramFlag);
constexpr u32 kMsgProgramBits = MessageField(kRecProgramBits);
constexpr u32 kMsgProgramName = MessageField(kRecProgramName);
constexpr u32 kFullNameBuffer = 256;

// A path field as the tests read it: its 64 bytes and a zero behind them, so a field with no
// zero of its own still ends at its 64th byte.
char* FieldCopy(const Request& request, u32 offset) {
  auto* copy = static_cast<char*>(ScratchAlloc(kPathField + 1));
  RequestField(request, offset, kPathField, reinterpret_cast<u8*>(copy));
  return copy;
}

bool PathExists(const char* path) {
  u8 info[kFileStatusSize];
  return OsQueryPathInfo(path, kInfoStandard, info, sizeof info) == kNoError;
}

// The directory that must exist for an audit path: false when the path is refused at once;
// *check empty when nothing needs to exist.
bool DirectoryToCheck(const char* work, char* check) {
  const i32 colon = LastIndexOfByte(work, ':');
  const i32 slash = LastIndexOfByte(work, '\\');
  check[0] = 0;
  if (colon == -1) {
    if (slash == 0) {
      u32 disk = 0;
      u32 map = 0;
      OsQueryCurrentDisk(&disk, &map);
      check[0] = static_cast<char>('A' + disk - 1);
      check[1] = ':';
      check[2] = '\\';
      check[3] = 0;
    } else if (slash > 0) {
      std::memcpy(check, work, static_cast<u32>(slash));
      check[slash] = 0;
    }
    return true;
  }
  if (colon != 1) return false;
  if (slash == -1) {
    std::memcpy(check, work, 2);
    check[2] = '\\';
    check[3] = 0;
  } else if (slash == 0 || slash == 2) {
    std::memcpy(check, work, 3);
    check[3] = 0;
  } else {
    std::memcpy(check, work, static_cast<u32>(slash));
    check[slash] = 0;
  }
  return true;
}

}  // namespace

u16 SetAuditPath(const Request& request, u8* block) {
  const u32 mark = ScratchMark();
  const char* work = FieldCopy(request, kMsgAuditPath);
  auto* check = static_cast<char*>(ScratchAlloc(kPathField + 1));
  u16 status = kStatusDone;
  if (!DirectoryToCheck(work, check) || (check[0] != 0 && !PathExists(check))) {
    status = kStatusAuditPath;
  } else {
    RequestField(request, kMsgAuditPath, kPathField, block + BlockField(kRecAuditPath));
    PutU32(block + BlockField(kRecAuditValue), RequestU32(request, kMsgAuditValue));
    block[BlockField(kRecAuditOption)] = RequestU8(request, kMsgAuditOption);
  }
  ScratchRelease(mark);
  return status;
}

u16 SetProgram(const Request& request, u8* block) {
  const u8 flag = RequestU8(request, kMsgProgramFlag);
  const u16 bits = RequestU16(request, kMsgProgramBits);
  u16 status = kStatusDone;
  if (flag != 0 || (bits & kProgramBitsMustExist) != 0) {
    const u32 mark = ScratchMark();
    const char* name = FieldCopy(request, kMsgProgramName);
    bool found;
    if (LastIndexOfByte(name, ':') >= 0 || LastIndexOfByte(name, '\\') >= 0) {
      found = PathExists(name);
    } else {
      auto* full = static_cast<char*>(ScratchAlloc(kFullNameBuffer));
      found = OsSearchPath(kSearchEnvironment | kSearchIgnoreNetErrors, "PATH", name, full,
                           kFullNameBuffer) == kNoError;
    }
    ScratchRelease(mark);
    if (!found) status = kStatusNoProgram;
  }
  RequestField(request, kMsgProgramName, kPathField, block + BlockField(kRecProgramName));
  block[BlockField(kRecProgramFlag)] = flag;
  block[BlockField(kRecProgramOption)] = RequestU8(request, kMsgProgramOption);
  PutU16(block + BlockField(kRecProgramBits), bits);
  PutU32(block + BlockField(kRecProgramValue), 0);
  return status;
}
