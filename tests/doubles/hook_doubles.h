// Recording doubles of the DCP and SMI interfaces.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "rassrd/platform/types.h"

namespace doubles {

struct HookCall {
  std::string service;  // "DCP" or "SMI"
  std::string block;    // the block's bytes as the service received them
};

struct HookServices {
  std::vector<HookCall> calls;
  std::deque<u16> dcp_results;  // results of the next DCP calls (0 when empty)
  std::deque<u16> smi_results;
  u32 next_handle = 0x100;  // handed out by a successful switch-on
};

HookServices& Hooks();
void ResetHooks();

}  // namespace doubles
