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
#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"

namespace {

constexpr u16 kDone = 0;
constexpr u16 kBadRequest = 1;   // a block of a kind the interface does not know
constexpr u16 kNoSuchHook = 2;   // a switch-off for a handle nobody holds
constexpr u16 kNoRoom = 3;       // no free hook slot

u16 Get16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }
u32 Get32(const u8* p) { return Get16(p) | (static_cast<u32>(Get16(p + 2)) << 16); }
void Put32(u8* p, u32 v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

u16 Configured(const char* key) { return static_cast<u16>(emu::SuiteValue<int64_t>("audit", key, 0)); }

u16 Attach(emu::HookPlace place, FarPtr routine, u8* handle_out) {
  const u32 handle = emu::HookAttach(place, routine);
  if (handle == 0) return kNoRoom;
  Put32(handle_out, handle);
  return kDone;
}

}  // namespace

extern "C" u16 DCP(FarPtr block) {
  auto* b = static_cast<u8*>(FarToFlat(block));
  if (Get16(b) == 0x0010 && Get16(b + 2) == 0x000F) {
    if (u16 rc = Configured("dcp_on_rc")) return rc;
    return Attach(emu::HookPlace::Dcp, Get32(b + 4), b + 8);
  }
  if (Get16(b) == 0x0011) {
    if (u16 rc = Configured("dcp_off_rc")) return rc;
    return emu::HookDetach(emu::HookPlace::Dcp, Get32(b + 2)) ? kDone : kNoSuchHook;
  }
  return kBadRequest;
}

extern "C" u16 SMI(FarPtr block) {
  auto* b = static_cast<u8*>(FarToFlat(block));
  if (Get16(b) != 0x000C) return kBadRequest;
  if (Get16(b + 2) == 0x0FB6) {
    if (u16 rc = Configured("smi_on_rc")) return rc;
    return Attach(emu::HookPlace::Smi, Get32(b + 14), b + 8);
  }
  if (Get16(b + 2) == 0x0FB7) {
    if (u16 rc = Configured("smi_off_rc")) return rc;
    return emu::HookDetach(emu::HookPlace::Smi, Get32(b + 8)) ? kDone : kNoSuchHook;
  }
  return kBadRequest;
}
