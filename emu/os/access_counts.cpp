#include "emu/os/access_counts.h"

#include <array>
#include <atomic>
#include <mutex>

#include "emu/os/thread_records.h"
#include "emu/os/tiled_area.h"

namespace emu {
namespace {

constexpr std::size_t kTiles = kSharedSize / kTile;
constexpr std::size_t kSlots = 4;

// One object a thread counts its own accesses to. The tile is set once per station open,
// before the generation is published, so a reader that finds the current generation finds
// the slot's tile too; only the owner thread writes a slot.
struct Slot {
  std::atomic<std::uint64_t> generation;  // 0: never used
  std::atomic<std::uint32_t> tile;
  std::atomic<std::int32_t> count;
};

struct ThreadAccess {
  std::array<Slot, kSlots> slots;
  ThreadAccess* next;  // in the list of threads that count accesses
  bool listed;
  bool ended;  // its counts have gone to the common ones
};
thread_local constinit ThreadAccess t_access{};

// Moves the thread's counts to the common ones when it ends; armed when it first counts.
struct Mover {
  bool armed = false;
  ~Mover();
};
thread_local Mover t_mover;

// Signed: a free by another thread than the one that took the access is taken from here,
// and may leave it below zero while that thread's slot still counts the access.
std::array<std::atomic<std::int32_t>, kTiles> g_common{};
std::mutex g_lock;                  // the list, and every free that is not a thread's own
ThreadAccess* g_threads = nullptr;  // under g_lock

Slot* OwnSlot(std::size_t tile, std::uint64_t generation) {
  for (Slot& s : t_access.slots) {
    if (s.generation.load(std::memory_order_relaxed) == generation &&
        s.tile.load(std::memory_order_relaxed) == tile) {
      return &s;
    }
  }
  return nullptr;
}

// A slot for tile in this open; null when every slot serves another object of this open.
Slot* NewSlot(std::size_t tile, std::uint64_t generation) {
  for (Slot& s : t_access.slots) {
    if (s.generation.load(std::memory_order_relaxed) == generation) continue;
    s.count.store(0, std::memory_order_relaxed);
    s.tile.store(static_cast<std::uint32_t>(tile), std::memory_order_relaxed);
    s.generation.store(generation, std::memory_order_release);
    return &s;
  }
  return nullptr;
}

void List() {
  t_mover.armed = true;  // its destructor now runs at the thread's end
  std::lock_guard<std::mutex> g(g_lock);
  JoinList(&g_threads, &t_access);
  t_access.listed = true;
}

// Every thread's count of tile in this open. Under g_lock.
std::int32_t SlotsTotal(std::size_t tile, std::uint64_t generation) {
  std::int32_t n = 0;
  for (const ThreadAccess* t = g_threads; t != nullptr; t = t->next) {
    for (const Slot& s : t->slots) {
      if (s.generation.load(std::memory_order_acquire) == generation &&
          s.tile.load(std::memory_order_relaxed) == tile) {
        n += s.count.load(std::memory_order_relaxed);
      }
    }
  }
  return n;
}

Mover::~Mover() {
  std::lock_guard<std::mutex> g(g_lock);
  LeaveList(&g_threads, &t_access);
  t_access.listed = false;
  t_access.ended = true;
  for (Slot& s : t_access.slots) {
    const std::int32_t n = s.count.exchange(0, std::memory_order_relaxed);
    if (n != 0) g_common[s.tile.load(std::memory_order_relaxed)].fetch_add(n);
  }
}

}  // namespace

void AccessTaken(std::size_t tile, std::uint64_t generation) {
  if (!t_access.ended) {
    Slot* s = OwnSlot(tile, generation);
    if (s == nullptr) s = NewSlot(tile, generation);
    if (s != nullptr) {
      if (!t_access.listed) List();
      s->count.store(s->count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      return;
    }
  }
  g_common[tile].fetch_add(1, std::memory_order_relaxed);
}

bool AccessGiven(std::size_t tile, std::uint64_t generation) {
  Slot* s = OwnSlot(tile, generation);
  // The thread's own access, unless another thread's free has taken one from the common
  // count on its behalf: then the total decides.
  if (s != nullptr && s->count.load(std::memory_order_relaxed) > 0 &&
      g_common[tile].load(std::memory_order_relaxed) >= 0) {
    s->count.store(s->count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    return true;
  }
  std::lock_guard<std::mutex> g(g_lock);
  if (g_common[tile].load(std::memory_order_relaxed) + SlotsTotal(tile, generation) <= 0) {
    return false;
  }
  if (s != nullptr && s->count.load(std::memory_order_relaxed) > 0) {
    s->count.store(s->count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  } else {
    g_common[tile].fetch_sub(1, std::memory_order_relaxed);
  }
  return true;
}

unsigned AccessCount(std::size_t tile, std::uint64_t generation) {
  std::lock_guard<std::mutex> g(g_lock);
  const std::int32_t n =
      g_common[tile].load(std::memory_order_relaxed) + SlotsTotal(tile, generation);
  return n < 0 ? 0 : static_cast<unsigned>(n);
}

void AccessForgetAll() {
  for (std::atomic<std::int32_t>& count : g_common) count.store(0, std::memory_order_relaxed);
}

}  // namespace emu
