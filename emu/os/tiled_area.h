// The two fixed address ranges every process of the station reserves, where linear
// addresses and 16:16 far pointers convert into each other by tiling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rassrd/platform/types.h"

namespace emu {

constexpr std::uintptr_t kPrivateBase = 0x10000000;
constexpr std::size_t kPrivateSize = 0x08000000;
constexpr std::uintptr_t kSharedBase = 0x18000000;
constexpr std::size_t kSharedSize = 0x08000000;
constexpr std::size_t kTile = 0x10000;

// Reserves both ranges (once per process; also done by a constructor when the library
// loads). Ends the process with a message when a range is taken.
void ReserveTiledAreas();

// Inline: the far-pointer conversions ask on every call.
inline bool InPrivateArea(const void* p, std::size_t len = 1) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  return a >= kPrivateBase && a < kPrivateBase + kPrivateSize &&
         len <= kPrivateBase + kPrivateSize - a;
}
inline bool InSharedArea(const void* p, std::size_t len = 1) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  return a >= kSharedBase && a < kSharedBase + kSharedSize && len <= kSharedBase + kSharedSize - a;
}

// Private blocks for OsAllocMem, the suite's memory manager and the scratch area:
// zero-filled, at most one tile, never crossing a tile boundary. Null when the area is full,
// the system cannot commit a tile for it, or the size is 0 or above one tile.
void* PrivateAlloc(std::size_t size);
// Frees a block from PrivateAlloc; anything else (or a second free) ends the process.
void PrivateFree(void* p);
// A block as from PrivateAlloc that carries a note (not 0) for its caller, kept with it under
// the allocator's own lock: the suite's memory manager notes each block's size and location
// there instead of in a table under a lock of its own.
void* PrivateAllocNoted(std::size_t size, std::uint64_t note);
// Frees a live block that carries a note (PrivateFree drops it as well); false, freeing
// nothing, for any other address.
bool PrivateFreeNoted(void* p);
struct NotedBlock {
  void* address;
  std::uint64_t note;
};
// The live blocks that carry a note.
std::vector<NotedBlock> PrivateNotedBlocks();
// True when p is the start of a live block from PrivateAlloc.
bool PrivateIsBlock(const void* p);
// Number of live blocks from PrivateAlloc in this process.
std::size_t PrivateOutstanding();

}  // namespace emu
