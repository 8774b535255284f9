#include "emu/suite/memory_manager.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <unordered_map>

#include "emu/os/faults.h"
#include "emu/os/tiled_area.h"
#include "rassrd/platform/suite.h"

namespace emu {
namespace {

struct Info {
  u16 size;
  u32 location;
};

std::mutex g_lock;
std::unordered_map<void*, Info> g_blocks;

}  // namespace

std::vector<OutstandingBlock> MmgrOutstanding() {
  std::lock_guard<std::mutex> g(g_lock);
  std::vector<OutstandingBlock> out;
  for (const auto& [p, info] : g_blocks) out.push_back({p, info.size, info.location});
  return out;
}

}  // namespace emu

extern "C" void* m32allc(u16 size, u32 location) {
  if (size == 0 || FaultCheck(FaultOp::SuiteAlloc) != 0) return nullptr;
  void* p = emu::PrivateAlloc(size);
  if (p == nullptr) return nullptr;
  std::lock_guard<std::mutex> g(emu::g_lock);
  try {
    emu::g_blocks[p] = {size, location};
  } catch (const std::bad_alloc&) {
    // Untracked, the block could not be freed: the allocation fails as a whole.
    emu::PrivateFree(p);
    return nullptr;
  }
  return p;
}

extern "C" void m32free(void* block, u32 location) {
  {
    std::lock_guard<std::mutex> g(emu::g_lock);
    if (emu::g_blocks.erase(block) == 0) {
      std::fprintf(stderr, "PUXMMGR: free of %p at location %08X: not a block of m32allc\n", block,
                   location);
      std::abort();
    }
  }
  emu::PrivateFree(block);
}
