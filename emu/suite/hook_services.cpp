// DCP (PUXCPDS) and SMI (PUXSNCMG) as far as audit hooks go: a switch-on block attaches the
// routine it carries and gets a handle, a switch-off block detaches the routine of its
// handle. Their answers can be set from the station configuration:
//
//   [audit]
//   dcp_on_rc = 0    # the result of a DCP switch-on (nonzero: nothing attached)
//   dcp_off_rc = 0
//   smi_on_rc = 0
//   smi_off_rc = 0
#include "emu/hooks/hook_registry.h"
#include "emu/suite/suite_config.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"

namespace {

constexpr u16 kDone = 0;
constexpr u16 kBadRequest = 1;  // a block of a kind the interface does not know
constexpr u16 kNoSuchHook = 2;  // a switch-off for a handle nobody holds
constexpr u16 kNoRoom = 3;      // no free hook slot

u16 Configured(const char* key) { return static_cast<u16>(emu::SuiteInteger("audit", key)); }

u16 Attach(emu::HookPlace place, FarPtr routine, u8* handle_out) {
  const u32 handle = emu::HookAttach(place, routine);
  if (handle == 0) return kNoRoom;
  PutU32(handle_out, handle);
  return kDone;
}

}  // namespace

extern "C" u16 DCP(FarPtr block) {
  auto* b = static_cast<u8*>(FarToFlat(block));
  if (GetU16(b) == 0x0010 && GetU16(b + 2) == 0x000F) {
    if (u16 rc = Configured("dcp_on_rc")) return rc;
    return Attach(emu::HookPlace::Dcp, GetU32(b + 4), b + 8);
  }
  if (GetU16(b) == 0x0011) {
    if (u16 rc = Configured("dcp_off_rc")) return rc;
    return emu::HookDetach(emu::HookPlace::Dcp, GetU32(b + 2)) ? kDone : kNoSuchHook;
  }
  return kBadRequest;
}

extern "C" u16 SMI(FarPtr block) {
  auto* b = static_cast<u8*>(FarToFlat(block));
  if (GetU16(b) != 0x000C) return kBadRequest;
  if (GetU16(b + 2) == 0x0FB6) {
    if (u16 rc = Configured("smi_on_rc")) return rc;
    return Attach(emu::HookPlace::Smi, GetU32(b + 14), b + 8);
  }
  if (GetU16(b + 2) == 0x0FB7) {
    if (u16 rc = Configured("smi_off_rc")) return rc;
    return emu::HookDetach(emu::HookPlace::Smi, GetU32(b + 8)) ? kDone : kNoSuchHook;
  }
  return kBadRequest;
}
