// Subcommand 1: the audit routine KYV_AUDIT of PUXAUDIT attached to, or detached from, the
// DCP hook, the SMI hook and the security module, for exactly the bits that change, in that
// order. The new flags are stored only when every switch-on succeeded.
#include "rassrd/settings/audit_switch.h"

#include "rassrd/platform/bytes.h"
#include "rassrd/core/error_log.h"
#include "rassrd/core/location.h"
#include "rassrd/core/message.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_entries.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_modules.h"
#include "rassrd/platform/suite.h"
#include "rassrd/settings/audit_blocks.h"
#include "rassrd/platform/settings_layout.h"

namespace {

constexpr u32 kLocFile = 0x1C00;
constexpr u32 kFailNameBuffer = 24;

// Loads module and finds entry in it; the far address of the entry goes to *far. When it
// fails, *loaded tells whether the module itself was loaded.
ApiRet FindEntry(const char* module, const char* entry, FarPtr* far, bool* loaded) {
  auto* failed = static_cast<char*>(ScratchAlloc(kFailNameBuffer));
  HModule h = 0;
  *loaded = false;
  const ApiRet rc = OsLoadModule(failed, kFailNameBuffer, module, &h);
  if (rc != kNoError) return rc;
  *loaded = true;
  return OsQueryProcAddr(h, 0, entry, far);
}

// Switches the DCP hook; false when a switch-on failed.
bool SwitchDcp(bool on, FarPtr routine, u8* handle) {
  auto* b = static_cast<u8*>(ScratchAlloc(on ? kDcpOnSize : kDcpOffSize));
  if (on) {
    PutU16(b, kDcpOnCode);
    PutU16(b + 2, kDcpOnSub);
    PutU32(b + kDcpOnRoutine, routine);
  } else {
    PutU16(b, kDcpOffCode);
    PutU32(b + kDcpOffHandle, GetU32(handle));
  }
  const u16 rc = DCP(FlatToFar(b));
  if (rc != 0) {
    LogError(kKindSuite, kReasonDcp, rc, 0, nullptr, 0, LOG_LOC);
    return !on;
  }
  if (on) PutU32(handle, GetU32(b + kDcpOnHandle));
  return true;
}

bool SwitchSmi(bool on, FarPtr routine, u8* handle) {
  auto* b = static_cast<u8*>(ScratchAlloc(on ? kSmiOnSize : kSmiOffSize));
  PutU16(b, kSmiCode);
  if (on) {
    PutU16(b + kSmiSub, kSmiOnSub);
    PutU16(b + kSmiCount, kSmiOnCount);
    PutU16(b + kSmiOnMask, kSmiOnMaskValue);
    PutU32(b + kSmiOnRoutine, routine);
  } else {
    PutU16(b + kSmiSub, kSmiOffSub);
    PutU32(b + kSmiHandle, GetU32(handle));
  }
  const u16 rc = SMI(FlatToFar(b));
  if (rc != 0) {
    LogError(kKindSuite, kReasonSmi, rc, 0, nullptr, 0, LOG_LOC);
    return !on;
  }
  if (on) PutU32(handle, GetU32(b + kSmiHandle));
  return true;
}

// Registers or withdraws the routine with the security module; false when the module or
// its entry cannot be had.
bool SwitchSecurity(bool on, FarPtr routine) {
  FarPtr entry = 0;
  bool loaded;
  const ApiRet rc = FindEntry("QOVSEC", "SETAUDIT", &entry, &loaded);
  if (rc != kNoError) {
    LogError(kKindSuite, kReasonSecurity, rc, 0, nullptr, 0, LOG_LOC);
    return false;
  }
  auto* b = static_cast<u8*>(ScratchAlloc(kSetAuditSize));
  PutU16(b, on ? kSetAuditOn : kSetAuditOff);
  PutU32(b + kSetAuditRoutine, on ? routine : 0);
  reinterpret_cast<SetAuditEntry>(OsEntryRoutine(entry))(FlatToFar(b));
  return true;
}

}  // namespace

// dcpHandle and smiHandle are the four bytes of the handles in the settings block, which
// lie unaligned.
u16 SetAuditHooks(u8 newFlags, u8 oldFlags, u8* dcpHandle, u8* smiHandle) {
  const u8 changed = newFlags ^ oldFlags;
  FarPtr routine = 0;
  bool loaded;
  const ApiRet rc = FindEntry("PUXAUDIT", "KYV_AUDIT", &routine, &loaded);
  if (rc != kNoError) {
    LogError(kKindSuite, loaded ? kReasonQueryProc : kReasonLoadModule, rc, 0, nullptr, 0, LOG_LOC);
    return static_cast<u16>(rc);
  }
  if ((changed & kAuditDcp) != 0 && !SwitchDcp((newFlags & kAuditDcp) != 0, routine, dcpHandle))
    return kStatusSwitchFailed;
  if ((changed & kAuditSmi) != 0 && !SwitchSmi((newFlags & kAuditSmi) != 0, routine, smiHandle))
    return kStatusSwitchFailed;
  if ((changed & kAuditSecurity) != 0 && !SwitchSecurity((newFlags & kAuditSecurity) != 0, routine))
    return kStatusSwitchFailed;
  return kStatusDone;
}

u16 SwitchAudit(const Request& request, u8* block) {
  const u8 new_flags = RequestU8(request, MessageField(kRecAuditFlags));
  u8* flags = block + BlockField(kRecAuditFlags);
  if (new_flags == *flags) return kStatusDone;
  if (block[BlockField(kRecAuditPath)] == 0) return kStatusAuditPath;
  const u32 mark = ScratchMark();
  const u16 status =
      SetAuditHooks(new_flags, *flags, block + kBlkDcpHookHandle, block + kBlkSmiHookHandle);
  ScratchRelease(mark);
  if (status == kStatusDone) *flags = new_flags;
  return status;
}
