// SETAUDIT of the security module QOVSEC, a module of its own that the request handler loads
// at run time: 1 registers the audit routine the block carries (replacing any earlier one),
// 2 withdraws it.
#include "emu/hooks/hook_registry.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/types.h"

namespace {
constexpr u16 kOn = 1;
constexpr u16 kOff = 2;
constexpr u16 kDone = 0;
constexpr u16 kBadRequest = 1;
}  // namespace

extern "C" __attribute__((visibility("default"))) u16 SETAUDIT(FarPtr block) {
  const auto* b = static_cast<const u8*>(FarToFlat(block));
  const u16 code = GetU16(b);
  const FarPtr routine = GetU32(b + 2);
  if (code != kOn && code != kOff) return kBadRequest;
  emu::HookClear(emu::HookPlace::Security);
  if (code == kOn) emu::HookAttach(emu::HookPlace::Security, routine);
  return kDone;
}
