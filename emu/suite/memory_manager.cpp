#include "emu/suite/memory_manager.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "emu/os/faults.h"
#include "emu/os/tiled_area.h"
#include "rassrd/platform/suite.h"

namespace emu {
namespace {

// Each block's size and location, as the note the tiled allocator keeps with it; never 0, as
// no block is of size 0.
std::uint64_t NoteOf(u16 size, u32 location) {
  return static_cast<std::uint64_t>(location) << 16 | size;
}

}  // namespace

std::vector<OutstandingBlock> MmgrOutstanding() {
  std::vector<OutstandingBlock> out;
  for (const NotedBlock& b : PrivateNotedBlocks()) {
    out.push_back({b.address, static_cast<u16>(b.note & 0xFFFF), static_cast<u32>(b.note >> 16)});
  }
  return out;
}

}  // namespace emu

extern "C" void* m32allc(u16 size, u32 location) {
  if (size == 0 || FaultCheck(FaultOp::SuiteAlloc) != 0) return nullptr;
  return emu::PrivateAllocNoted(size, emu::NoteOf(size, location));
}

extern "C" void m32free(void* block, u32 location) {
  if (emu::PrivateFreeNoted(block)) return;
  std::fprintf(stderr, "PUXMMGR: free of %p at location %08X: not a block of m32allc\n", block,
               location);
  std::abort();
}
