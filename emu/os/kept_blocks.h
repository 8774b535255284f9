// The private blocks each thread keeps for itself: the block it freed last in each small
// class, handed out again by its own next allocation of that class without the class lock. A
// request allocates and frees its response (and its work blocks) in one thread, so most such
// pairs take no locked instruction at all. What it costs: each thread may hold back one block
// of each kept class, and with it the tile it lies in; an allocation that finds the area full
// gives its own thread's kept blocks back and tries again.
//
// A kept block stays live in its tile's bitmap, so no other thread can be given it. Its
// first word holds a mark (this process's secret mixed with the block's address) that tells
// it from a block in use, and the threads' lists tell for certain: a second free of a kept
// block is a double free whichever thread makes it, as it is for a block back in its tile.
//
// Only the allocator (tiled_area.cpp) calls these; the ones it calls for every block are
// inline.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace emu {

// Classes 0 .. kKeptClasses - 1 are kept (blocks of 16 bytes to 4 KiB): a thread holds back
// at most 8 KiB this way, and larger blocks go back to their tiles for any class to use.
constexpr unsigned kKeptClasses = 9;

namespace kept {

// Read by other threads only through the list, and then only the block slots.
struct ThreadKept {
  std::array<std::atomic<std::uint8_t*>, kKeptClasses> block;
  ThreadKept* next;  // in the list of threads that keep blocks
  bool listed;
  bool refusing;  // keeps nothing more: the thread has ended or gives its blocks back
};
// Zero until the thread first keeps a block; trivially destructible, so the allocator may
// still use it while the thread's other objects are destroyed at its end.
extern thread_local constinit ThreadKept t_kept;
extern std::atomic<std::uint64_t> g_secret;  // 0 until made

std::uint64_t MakeSecret();
void List(ThreadKept* k);
bool Listed(const void* p, unsigned cls);

inline std::uint64_t MarkOf(const void* p) {
  std::uint64_t s = g_secret.load(std::memory_order_relaxed);
  if (s == 0) s = MakeSecret();
  return s ^ reinterpret_cast<std::uintptr_t>(p);
}

inline std::atomic_ref<std::uint64_t> FirstWord(const void* p) {
  return std::atomic_ref<std::uint64_t>(*static_cast<std::uint64_t*>(const_cast<void*>(p)));
}

}  // namespace kept

// This thread's block of class cls (below kKeptClasses), no longer kept; null when it keeps
// none. Its first word still holds the mark.
inline std::uint8_t* TakeKept(unsigned cls) {
  std::atomic<std::uint8_t*>& slot = kept::t_kept.block[cls];
  std::uint8_t* p = slot.load(std::memory_order_relaxed);
  if (p != nullptr) slot.store(nullptr, std::memory_order_relaxed);
  return p;
}

// Keeps the live block p of class cls (below kKeptClasses) for this thread: marks it and
// lists it. False, doing nothing, when the thread keeps a block of that class already or
// has ended or is giving its kept blocks back.
inline bool Keep(unsigned cls, std::uint8_t* p) {
  kept::ThreadKept& k = kept::t_kept;
  if (k.refusing || k.block[cls].load(std::memory_order_relaxed) != nullptr) return false;
  kept::FirstWord(p).store(kept::MarkOf(p), std::memory_order_relaxed);
  if (!k.listed) kept::List(&k);
  k.block[cls].store(p, std::memory_order_relaxed);
  return true;
}

// Whether some thread keeps p, a live block of class cls.
inline bool IsKept(const void* p, unsigned cls) {
  return cls < kKeptClasses &&
         kept::FirstWord(p).load(std::memory_order_relaxed) == kept::MarkOf(p) &&
         kept::Listed(p, cls);
}

// Gives every block this thread keeps back to its tile, for an allocation that found the area
// full: a kept block may be the last in use of its tile. True when there was any.
bool GiveBackKept();
// The blocks all threads keep, for the count of blocks in use.
std::size_t KeptCount();

}  // namespace emu
