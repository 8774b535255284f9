// Reservation of the tiled areas and the block allocator of the private area.
//
// Blocks come in power-of-two classes from 16 bytes to one tile. Each tile in use serves one
// class, so no block crosses a tile boundary; a tile keeps its own free blocks and a bitmap
// that tells live blocks from free ones, which catches frees of foreign pointers and double
// frees. A tile whose blocks are all free goes back to the common pool for any class (a
// class keeps one such tile while it has no other with room, so a block that comes and goes
// does not carve a tile each time; the pool takes those too when it runs dry). A thread keeps
// the small block it freed last in each class for its own next allocation (kept_blocks.h).
// Under AddressSanitizer the unused tail of a block and every free block are poisoned, so
// reads and writes past what was asked for are caught as they would be for malloc.
#include "emu/os/tiled_area.h"

#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "emu/os/kept_blocks.h"

#if defined(__SANITIZE_ADDRESS__)
#define PUX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PUX_ASAN 1
#endif
#endif

#ifdef PUX_ASAN
#include <sanitizer/asan_interface.h>
#define PUX_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define PUX_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define PUX_POISON(p, n) ((void)(p), (void)(n))
#define PUX_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace emu {
namespace {

constexpr std::size_t kTiles = kPrivateSize / kTile;
constexpr unsigned kMinShift = 4;   // 16 bytes
constexpr unsigned kMaxShift = 16;  // one tile
constexpr unsigned kClasses = kMaxShift - kMinShift + 1;
constexpr std::size_t kMaxBlocksPerTile = kTile >> kMinShift;
constexpr std::uint8_t kNoClass = 0xFF;
constexpr std::uint32_t kNoTile = 0xFFFFFFFF;

struct FreeBlock {
  FreeBlock* next;
};

// A tile's state is its class's (under the class lock) while it serves one, the pool's
// (under g_pool_lock) while it waits there. What a kept block's allocation and free read (the
// class, the notes) sits together at the start, not after the bitmap's 512 bytes.
struct TileInfo {
  std::atomic<std::uint8_t> cls{kNoClass};
  std::uint32_t live_count = 0;
  std::uint32_t carved = 0;  // bytes from the tile's start handed out at least once
  FreeBlock* free = nullptr;
  // Links of its class's list of tiles with room; linked tells whether it is on it.
  std::uint32_t prev = kNoTile;
  std::uint32_t next = kNoTile;
  bool linked = false;
  bool committed = false;
  // The notes of its blocks, one per block of its class (0: none), made with the first
  // noted block it holds and dropped when it leaves the class. A thread that keeps a block
  // of the tile reads the array and writes that block's note without the class lock.
  std::atomic<std::atomic<std::uint64_t>*> notes{nullptr};
  // Changed under the class lock; read without it by a thread that frees a block it keeps.
  std::array<std::atomic<std::uint64_t>, kMaxBlocksPerTile / 64> live{};
};

// A class's lock is held for a few dozen instructions (a free list, a bitmap word, a count),
// and the threads of several event loops allocate from the same classes for every message.
// It is a word taken with one exchange and given back with a plain store: a mutex's unlock
// costs a second locked instruction (and its calls), on every allocation and every free,
// only so that it can wake sleepers. A thread that finds the word taken asks again for a
// while, then yields its processor between asks, so a holder that was preempted gets to run.
class ClassLock {
 public:
  void lock() {
    int asks = 0;
    while (!try_lock()) {
      while (held_.load(std::memory_order_relaxed)) {
        if (asks < kTries) {
          ++asks;
          __builtin_ia32_pause();
        } else {
          sched_yield();
        }
      }
    }
  }
  bool try_lock() { return !held_.exchange(true, std::memory_order_acquire); }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  static constexpr int kTries = 100;
  std::atomic<bool> held_{false};
};

struct SizeClass {
  ClassLock lock;
  std::uint32_t room = kNoTile;  // first tile with a free or uncarved block
  // Live blocks of the class: changed under the lock without a locked instruction, read
  // without it by PrivateOutstanding.
  std::atomic<std::size_t> live{0};
};

std::array<SizeClass, kClasses> g_classes;
std::array<TileInfo, kTiles> g_tiles;
std::mutex g_pool_lock;
std::array<std::uint32_t, kTiles> g_pool;  // tiles given back, to be taken again first
std::size_t g_pool_size = 0;
std::size_t g_next_tile = 0;  // tiles from here on have never been used
std::once_flag g_reserved;
// Set once both areas are reserved: every allocation checks it, and std::call_once costs a
// thread-local store and a call each time.
std::atomic<bool> g_areas_ready{false};

[[noreturn]] void Fatal(const char* what, const void* p) {
  std::fprintf(stderr, "puxos: %s (address %p)\n", what, p);
  std::abort();
}

void ReserveOne(std::uintptr_t base, std::size_t size, const char* name) {
  void* want = reinterpret_cast<void*>(base);
  void* got = mmap(want, size, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (got != want) {
    std::fprintf(stderr, "puxos: cannot reserve the %s tiled area at %p (%zu bytes): %s\n", name,
                 want, size, std::strerror(errno));
    std::abort();
  }
}

unsigned ClassOf(std::size_t size) {
  const auto shift = static_cast<unsigned>(std::bit_width(size - 1));
  return shift < kMinShift ? 0 : shift - kMinShift;
}

std::size_t BlockSize(unsigned cls) { return std::size_t{1} << (cls + kMinShift); }

std::size_t TileIndex(const void* p) {
  return (reinterpret_cast<std::uintptr_t>(p) - kPrivateBase) / kTile;
}

std::uint8_t* TileBase(std::size_t tile) {
  return reinterpret_cast<std::uint8_t*>(kPrivateBase + tile * kTile);
}

void Link(SizeClass& sc, std::uint32_t tile) {
  TileInfo& t = g_tiles[tile];
  t.prev = kNoTile;
  t.next = sc.room;
  if (sc.room != kNoTile) g_tiles[sc.room].prev = tile;
  sc.room = tile;
  t.linked = true;
}

void Unlink(SizeClass& sc, std::uint32_t tile) {
  TileInfo& t = g_tiles[tile];
  if (t.prev != kNoTile)
    g_tiles[t.prev].next = t.next;
  else
    sc.room = t.next;
  if (t.next != kNoTile) g_tiles[t.next].prev = t.prev;
  t.prev = t.next = kNoTile;
  t.linked = false;
}

// Takes an empty tile from its class. Called with its class's lock held.
void Leave(SizeClass& sc, std::uint32_t tile) {
  Unlink(sc, tile);
  TileInfo& t = g_tiles[tile];
  t.cls.store(kNoClass);
  t.free = nullptr;
  t.carved = 0;
  delete[] t.notes.exchange(nullptr, std::memory_order_relaxed);
}

// Gives an empty tile back to the pool. Called with its class's lock held.
void GiveBack(SizeClass& sc, std::uint32_t tile) {
  Leave(sc, tile);
  // Its pages stay committed: a tile often comes back soon, and blocks are zeroed as they
  // are handed out anyway.
  std::lock_guard<std::mutex> g(g_pool_lock);
  g_pool[g_pool_size++] = tile;
}

// An empty tile kept by another class; with its lock tried only, as the caller holds its own.
bool TakeKeptTile(unsigned except, std::uint32_t* tile) {
  for (unsigned cls = 0; cls < kClasses; ++cls) {
    if (cls == except) continue;
    SizeClass& sc = g_classes[cls];
    std::unique_lock<ClassLock> g(sc.lock, std::try_to_lock);
    if (!g.owns_lock() || sc.room == kNoTile || g_tiles[sc.room].live_count != 0) continue;
    *tile = sc.room;
    Leave(sc, *tile);
    return true;
  }
  return false;
}

// Gives class cls a tile with room: from the pool, a never-used one, or one another class
// keeps empty. Called with the class lock held.
bool Refill(unsigned cls) {
  std::uint32_t tile = kNoTile;
  {
    std::lock_guard<std::mutex> g(g_pool_lock);
    if (g_pool_size > 0) {
      tile = g_pool[--g_pool_size];
    } else if (g_next_tile < kTiles) {
      tile = static_cast<std::uint32_t>(g_next_tile++);
    }
  }
  if (tile == kNoTile && !TakeKeptTile(cls, &tile)) return false;
  TileInfo& t = g_tiles[tile];
  if (!t.committed) {
    if (mprotect(TileBase(tile), kTile, PROT_READ | PROT_WRITE) != 0) {
      // The system has no memory for it now: the allocation fails, the tile waits in the pool.
      std::lock_guard<std::mutex> g(g_pool_lock);
      g_pool[g_pool_size++] = tile;
      return false;
    }
    t.committed = true;
    PUX_POISON(TileBase(tile), kTile);
  }
  t.cls.store(static_cast<std::uint8_t>(cls));
  Link(g_classes[cls], tile);
  return true;
}

}  // namespace

void ReserveTiledAreas() {
  if (g_areas_ready.load(std::memory_order_acquire)) return;
  std::call_once(g_reserved, [] {
    ReserveOne(kPrivateBase, kPrivateSize, "private");
    ReserveOne(kSharedBase, kSharedSize, "shared");
    g_areas_ready.store(true, std::memory_order_release);
  });
}

__attribute__((constructor)) static void ReserveAtLoad() { ReserveTiledAreas(); }

namespace {

std::uint64_t LiveBit(std::size_t idx) { return std::uint64_t{1} << (idx % 64); }
std::atomic<std::uint64_t>& LiveWord(TileInfo& t, std::size_t idx) { return t.live[idx / 64]; }
bool IsLive(const TileInfo& t, std::size_t idx) {
  return (t.live[idx / 64].load(std::memory_order_relaxed) & LiveBit(idx)) != 0;
}

// The block this thread kept of class cls, with its note set (its mark is wiped with the rest
// of the block). Null when the thread keeps none, or when a note is asked for and its tile has
// none.
std::uint8_t* FromKept(unsigned cls, std::uint64_t note) {
  if (cls >= kKeptClasses) return nullptr;
  std::uint8_t* block = TakeKept(cls);
  if (block == nullptr) return nullptr;
  TileInfo& t = g_tiles[TileIndex(block)];
  std::atomic<std::uint64_t>* notes = t.notes.load(std::memory_order_acquire);
  if (note != 0 && notes == nullptr) {
    Keep(cls, block);
    return nullptr;
  }
  if (note != 0) {
    const std::size_t idx = (reinterpret_cast<std::uintptr_t>(block) % kTile) / BlockSize(cls);
    notes[idx].store(note, std::memory_order_relaxed);
  }
  return block;
}

// A block of class cls from a tile of the class, with its note (0: none), not yet zeroed.
// Null when the area is full, or when a note is asked for and the tile has no room for notes
// and no memory to make it. Out of line, so a kept block's allocation carries none of its
// frame.
[[gnu::noinline]] std::uint8_t* FromTile(unsigned cls, std::uint64_t note) {
  const std::size_t bsize = BlockSize(cls);
  SizeClass& sc = g_classes[cls];
  std::uint8_t* block;
  {
    std::lock_guard<ClassLock> g(sc.lock);
    if (sc.room == kNoTile && !Refill(cls)) return nullptr;
    const std::uint32_t tile = sc.room;
    TileInfo& t = g_tiles[tile];
    std::atomic<std::uint64_t>* notes = t.notes.load(std::memory_order_relaxed);
    if (note != 0 && notes == nullptr) {
      notes = new (std::nothrow) std::atomic<std::uint64_t>[kTile / bsize]();
      if (notes == nullptr) return nullptr;
      t.notes.store(notes, std::memory_order_release);
    }
    if (t.free != nullptr) {
      FreeBlock* fb = t.free;
      PUX_UNPOISON(fb, sizeof(FreeBlock));
      t.free = fb->next;
      block = reinterpret_cast<std::uint8_t*>(fb);
    } else {
      block = TileBase(tile) + t.carved;
      t.carved += static_cast<std::uint32_t>(bsize);
    }
    ++t.live_count;
    if (t.free == nullptr && t.carved == kTile) Unlink(sc, tile);
    const std::size_t idx = (reinterpret_cast<std::uintptr_t>(block) % kTile) / bsize;
    std::atomic<std::uint64_t>& word = LiveWord(t, idx);
    word.store(word.load(std::memory_order_relaxed) | LiveBit(idx), std::memory_order_relaxed);
    if (notes != nullptr) notes[idx].store(note, std::memory_order_relaxed);
    sc.live.store(sc.live.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  }
  return block;
}

// A block of size bytes with its note (0: none), zeroed; null as for FromTile.
void* Allocate(std::size_t size, std::uint64_t note) {
  if (size == 0 || size > kTile) return nullptr;
  ReserveTiledAreas();
  const unsigned cls = ClassOf(size);
  std::uint8_t* block = FromKept(cls, note);
  if (block == nullptr) block = FromTile(cls, note);
  // The last block in use of a tile may be one this thread keeps.
  if (block == nullptr && GiveBackKept()) block = FromTile(cls, note);
  if (block == nullptr) return nullptr;
  // A free reads the block's first word for the mark of a kept block: a block of fewer bytes
  // is open for that word under AddressSanitizer, and the word is wiped whatever the size.
  const std::size_t opened = std::max(size, sizeof(std::uint64_t));
  PUX_UNPOISON(block, opened);
  std::memset(block, 0, opened);
  return block;
}

// What a free found at an address.
enum class Found { kBlock, kOutside, kUnusedTile, kInsideBlock, kNotLive, kNoNote };

Found ReleaseToTile(void* p, bool noted, TileInfo& t, unsigned cls, std::size_t idx);

// Frees the live block at p (with a note only, when noted); anything else is only told.
Found Release(void* p, bool noted) {
  if (!InPrivateArea(p)) return Found::kOutside;
  const std::size_t tile = TileIndex(p);
  TileInfo& t = g_tiles[tile];
  const unsigned cls = t.cls.load();
  if (cls == kNoClass) return Found::kUnusedTile;
  const std::size_t bsize = BlockSize(cls);
  const std::size_t off = reinterpret_cast<std::uintptr_t>(p) % kTile;
  if (off % bsize != 0) return Found::kInsideBlock;
  const std::size_t idx = off / bsize;
  // A block the caller still holds is live, and its tile serves its class until it is freed,
  // so a thread that keeps it needs no lock to look.
  if (cls < kKeptClasses && IsLive(t, idx)) {
    if (IsKept(p, cls)) return Found::kNotLive;
    std::atomic<std::uint64_t>* notes = t.notes.load(std::memory_order_acquire);
    if (noted && (notes == nullptr || notes[idx].load(std::memory_order_relaxed) == 0))
      return Found::kNoNote;
    auto* block = static_cast<std::uint8_t*>(p);
    if (Keep(cls, block)) {
      if (notes != nullptr) notes[idx].store(0, std::memory_order_relaxed);
      PUX_POISON(block + sizeof(std::uint64_t), bsize - sizeof(std::uint64_t));
      return Found::kBlock;
    }
  }
  return ReleaseToTile(p, noted, t, cls, idx);
}

// Release of a block this thread does not keep: back into its tile's free list, under the
// class lock. Out of line, so a kept block's free carries none of its frame.
[[gnu::noinline]] Found ReleaseToTile(void* p, bool noted, TileInfo& t, unsigned cls,
                                      std::size_t idx) {
  const std::size_t bsize = BlockSize(cls);
  const std::size_t tile = TileIndex(p);
  SizeClass& sc = g_classes[cls];
  std::lock_guard<ClassLock> g(sc.lock);
  // The class is read again under its lock: a tile emptied meanwhile may serve another.
  if (t.cls.load() != cls || !IsLive(t, idx) || IsKept(p, cls)) return Found::kNotLive;
  std::atomic<std::uint64_t>* notes = t.notes.load(std::memory_order_relaxed);
  if (noted && (notes == nullptr || notes[idx].load(std::memory_order_relaxed) == 0))
    return Found::kNoNote;
  std::atomic<std::uint64_t>& word = LiveWord(t, idx);
  word.store(word.load(std::memory_order_relaxed) & ~LiveBit(idx), std::memory_order_relaxed);
  if (notes != nullptr) notes[idx].store(0, std::memory_order_relaxed);
  PUX_UNPOISON(p, sizeof(FreeBlock));
  auto* fb = static_cast<FreeBlock*>(p);
  fb->next = t.free;
  t.free = fb;
  PUX_POISON(p, bsize);
  --t.live_count;
  const auto index = static_cast<std::uint32_t>(tile);
  if (!t.linked) {
    // The class's empty tile, if it kept one, is not needed once another has room.
    const std::uint32_t kept = sc.room;
    Link(sc, index);
    if (kept != kNoTile && g_tiles[kept].live_count == 0) GiveBack(sc, kept);
  }
  if (t.live_count == 0 && (t.prev != kNoTile || t.next != kNoTile)) GiveBack(sc, index);
  sc.live.store(sc.live.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  return Found::kBlock;
}

}  // namespace

void* PrivateAlloc(std::size_t size) { return Allocate(size, 0); }

void* PrivateAllocNoted(std::size_t size, std::uint64_t note) {
  return note == 0 ? nullptr : Allocate(size, note);
}

void PrivateFree(void* p) {
  switch (Release(p, false)) {
    case Found::kOutside:
      Fatal("free of an address outside the private tiled area", p);
    case Found::kUnusedTile:
      Fatal("free of an address in an unused tile", p);
    case Found::kInsideBlock:
      Fatal("free of an address inside a block", p);
    case Found::kNotLive:
    case Found::kNoNote:
      Fatal("double free of a private block", p);
    case Found::kBlock:
      return;
  }
}

bool PrivateFreeNoted(void* p) { return Release(p, true) == Found::kBlock; }

std::vector<NotedBlock> PrivateNotedBlocks() {
  std::vector<NotedBlock> out;
  for (unsigned cls = 0; cls < kClasses; ++cls) {
    std::lock_guard<ClassLock> g(g_classes[cls].lock);
    const std::size_t blocks = kTile / BlockSize(cls);
    for (std::size_t tile = 0; tile < kTiles; ++tile) {
      const TileInfo& t = g_tiles[tile];
      const std::atomic<std::uint64_t>* notes = t.notes.load(std::memory_order_acquire);
      if (t.cls.load() != cls || notes == nullptr) continue;
      for (std::size_t idx = 0; idx < blocks; ++idx) {
        const std::uint64_t note = notes[idx].load(std::memory_order_relaxed);
        if (IsLive(t, idx) && note != 0)
          out.push_back({TileBase(tile) + idx * BlockSize(cls), note});
      }
    }
  }
  return out;
}

bool PrivateIsBlock(const void* p) {
  if (!InPrivateArea(p)) return false;
  const TileInfo& t = g_tiles[TileIndex(p)];
  const unsigned cls = t.cls.load();
  if (cls == kNoClass) return false;
  const std::size_t bsize = BlockSize(cls);
  const std::size_t off = reinterpret_cast<std::uintptr_t>(p) % kTile;
  if (off % bsize != 0) return false;
  std::lock_guard<ClassLock> g(g_classes[cls].lock);
  const std::size_t idx = off / bsize;
  return t.cls.load() == cls && IsLive(t, idx) && !IsKept(p, cls);
}

std::size_t PrivateOutstanding() {
  std::size_t live = 0;
  for (const SizeClass& sc : g_classes) live += sc.live.load(std::memory_order_relaxed);
  // Kept blocks are live in their tiles but in nobody's use. Read while other threads
  // allocate, the two counts may be a block apart.
  const std::size_t kept = KeptCount();
  return live > kept ? live - kept : 0;
}

}  // namespace emu
