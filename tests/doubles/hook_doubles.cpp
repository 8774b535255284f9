#include "tests/doubles/hook_doubles.h"

#include <cstring>

#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"

namespace doubles {

HookServices& Hooks() {
  static HookServices h;
  return h;
}

void ResetHooks() { Hooks() = HookServices{}; }

}  // namespace doubles

namespace {

u16 Next(std::deque<u16>& results) {
  if (results.empty()) return 0;
  const u16 rc = results.front();
  results.pop_front();
  return rc;
}

// Records the block and answers it; a successful switch-on gets a handle at offset 8.
u16 Answer(const char* service, FarPtr block, std::size_t size, bool on, std::deque<u16>& results) {
  auto* b = static_cast<u8*>(FarToFlat(block));
  doubles::Hooks().calls.push_back({service, std::string(reinterpret_cast<char*>(b), size)});
  const u16 rc = Next(results);
  if (rc == 0 && on) {
    const u32 handle = doubles::Hooks().next_handle++;
    std::memcpy(b + 8, &handle, 4);
  }
  return rc;
}

}  // namespace

extern "C" u16 DCP(FarPtr block) {
  const auto* b = static_cast<const u8*>(FarToFlat(block));
  const bool on = b[0] == 0x10;
  return Answer("DCP", block, on ? 12 : 6, on, doubles::Hooks().dcp_results);
}

extern "C" u16 SMI(FarPtr block) {
  const auto* b = static_cast<const u8*>(FarToFlat(block));
  const bool on = b[2] == 0xB6;
  return Answer("SMI", block, on ? 18 : 12, on, doubles::Hooks().smi_results);
}
