#include "emu/suite/memory_manager.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "emu/os/faults.h"
#include "emu/os/tiled_area.h"
#include "rassrd/platform/suite.h"

namespace emu {
namespace {

struct Info {
  u16 size;
  u32 location;
};

// The blocks handed out, by address: open addressing with linear probing, so that recording
// and forgetting a block, which every request does, allocate nothing once the table has room.
class BlockTable {
 public:
  // False when the table has no room and no memory to grow.
  bool Insert(void* p, Info info) {
    if ((used_ + 1) * 2 > slots_.size() && !Grow()) return false;
    Place(p, info);
    ++used_;
    return true;
  }
  // False when p is not in the table.
  bool Erase(void* p) {
    if (slots_.empty()) return false;
    std::size_t at = Home(p);
    while (slots_[at].p != p) {
      if (slots_[at].p == nullptr) return false;
      at = Next(at);
    }
    // Each later block of the run moves into the gap when its home does not lie after it, so
    // every block stays reachable from its home without a mark for the removed one.
    for (std::size_t next = Next(at); slots_[next].p != nullptr; next = Next(next)) {
      const std::size_t home = Home(slots_[next].p);
      if (((next - home) & Mask()) >= ((next - at) & Mask())) {
        slots_[at] = slots_[next];
        at = next;
      }
    }
    slots_[at] = Slot{};
    --used_;
    return true;
  }
  template <typename F>
  void ForEach(F f) const {
    for (const Slot& s : slots_) {
      if (s.p != nullptr) f(s.p, s.info);
    }
  }

 private:
  struct Slot {
    void* p = nullptr;
    Info info{};
  };
  static constexpr std::size_t kFirstSize = 64;

  std::size_t Mask() const { return slots_.size() - 1; }
  std::size_t Next(std::size_t at) const { return (at + 1) & Mask(); }
  // Fibonacci hashing: blocks of one class lie a power of two apart, which the low bits of
  // their addresses would spread badly.
  std::size_t Home(const void* p) const {
    const auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
    return static_cast<std::size_t>((a * 0x9E3779B97F4A7C15ULL) >> (64 - bits_));
  }
  void Place(void* p, Info info) {
    std::size_t at = Home(p);
    while (slots_[at].p != nullptr) at = Next(at);
    slots_[at] = {p, info};
  }
  bool Grow() {
    std::vector<Slot> old;
    try {
      old.swap(slots_);
      slots_.resize(old.empty() ? kFirstSize : old.size() * 2);
    } catch (const std::bad_alloc&) {
      slots_.swap(old);
      return false;
    }
    bits_ = static_cast<unsigned>(std::countr_zero(slots_.size()));
    for (const Slot& s : old) {
      if (s.p != nullptr) Place(s.p, s.info);
    }
    return true;
  }

  std::vector<Slot> slots_;  // a power of two of them, or none
  unsigned bits_ = 0;
  std::size_t used_ = 0;
};

std::mutex g_lock;
BlockTable g_blocks;

}  // namespace

std::vector<OutstandingBlock> MmgrOutstanding() {
  std::lock_guard<std::mutex> g(g_lock);
  std::vector<OutstandingBlock> out;
  g_blocks.ForEach([&out](void* p, Info info) { out.push_back({p, info.size, info.location}); });
  return out;
}

}  // namespace emu

extern "C" void* m32allc(u16 size, u32 location) {
  if (size == 0 || FaultCheck(FaultOp::SuiteAlloc) != 0) return nullptr;
  void* p = emu::PrivateAlloc(size);
  if (p == nullptr) return nullptr;
  bool recorded;
  {
    std::lock_guard<std::mutex> g(emu::g_lock);
    recorded = emu::g_blocks.Insert(p, {size, location});
  }
  // Untracked, the block could not be freed: the allocation fails as a whole.
  if (!recorded) emu::PrivateFree(p);
  return recorded ? p : nullptr;
}

extern "C" void m32free(void* block, u32 location) {
  {
    std::lock_guard<std::mutex> g(emu::g_lock);
    if (!emu::g_blocks.Erase(block)) {
      std::fprintf(stderr, "PUXMMGR: free of %p at location %08X: not a block of m32allc\n", block,
                   location);
      std::abort();
    }
  }
  emu::PrivateFree(block);
}
