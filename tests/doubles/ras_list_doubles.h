// A recording, programmable double of the RAS list service (PUXRASTI) for the module's
// tests: every call is kept with the block as the service received it and what its far
// pointers lead to, and the answers can be programmed.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rassrd/platform/types.h"

namespace doubles {

struct RasCall {
  u16 code = 0;
  FarPtr address = 0;  // the block's far address
  std::string block;   // the block's bytes at the call (72, 38, 16 or 32 by the code)
  // 0x4A: whether the buffer the block names held only zeros, and its far address.
  bool buffer_zero = false;
  FarPtr buffer = 0;
  // 0x48: the 100 identifier slots.
  std::vector<u32> slots;
  // 0x4C, 0x49: the path the block points to, up to its zero.
  std::string path;
  // 0x49: the four bytes the value pointer leads to.
  std::string value;
};

struct RasList {
  std::mutex lock;
  std::vector<RasCall> calls;
  // The return code of the k-th call (from 0) is rcs[k] while k is inside rcs, else rc.
  std::vector<u16> rcs;
  u16 rc = 0;
  // Left at block offset 4 by every call that fails.
  u32 detail = 0;
  // 0x48: the u16 the k-th call leaves at block offset 20, while k is inside results.
  std::vector<u16> results;
  // 0x4A: result bytes placed in the buffer at result_at, and the result pointer stored for
  // the selected list; result_far, when set, is stored instead.
  std::string result;
  u32 result_at = 0;
  std::optional<FarPtr> result_far;
  // Runs after the call was recorded and answered, with the block (tests shape odd results
  // here).
  std::function<void(u8* block)> on_call;
};

RasList& RasState();
void ResetRasList();
std::vector<RasCall> RasCalls();

}  // namespace doubles
