// Reservation of the tiled areas and the block allocator of the private area.
//
// Blocks come in power-of-two classes from 16 bytes to one tile. Each tile of the private
// area serves one class, so no block crosses a tile boundary; a per-tile bitmap tells live
// blocks from free ones, which catches frees of foreign pointers and double frees. Under
// AddressSanitizer the unused tail of a block and every free block are poisoned, so reads
// and writes past what was asked for are caught as they would be for malloc.
#include "emu/os/tiled_area.h"

#include <sys/mman.h>

#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

struct FreeBlock {
  FreeBlock* next;
};

struct SizeClass {
  std::mutex lock;
  FreeBlock* free = nullptr;
};

struct TileInfo {
  std::atomic<std::uint8_t> cls{0xFF};  // 0xFF: not carved yet
  std::array<std::uint64_t, kMaxBlocksPerTile / 64> live{};
};

std::array<SizeClass, kClasses> g_classes;
std::array<TileInfo, kTiles> g_tiles;
std::mutex g_tile_lock;
std::size_t g_next_tile = 0;
std::atomic<std::size_t> g_outstanding{0};
std::once_flag g_reserved;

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

std::size_t TileIndex(const void* p) {
  return (reinterpret_cast<std::uintptr_t>(p) - kPrivateBase) / kTile;
}

// Carves a fresh tile into blocks of class cls and puts them on its free list. Called
// with the class lock held.
bool Refill(unsigned cls) {
  std::size_t tile;
  {
    std::lock_guard<std::mutex> g(g_tile_lock);
    if (g_next_tile == kTiles) return false;
    tile = g_next_tile++;
  }
  auto* base = reinterpret_cast<std::uint8_t*>(kPrivateBase + tile * kTile);
  if (mprotect(base, kTile, PROT_READ | PROT_WRITE) != 0) Fatal("cannot commit a tile", base);
  g_tiles[tile].cls.store(static_cast<std::uint8_t>(cls));
  const std::size_t bsize = std::size_t{1} << (cls + kMinShift);
  SizeClass& sc = g_classes[cls];
  for (std::size_t off = kTile; off >= bsize; off -= bsize) {
    auto* fb = reinterpret_cast<FreeBlock*>(base + off - bsize);
    fb->next = sc.free;
    sc.free = fb;
  }
  PUX_POISON(base, kTile);
  return true;
}

}  // namespace

void ReserveTiledAreas() {
  std::call_once(g_reserved, [] {
    ReserveOne(kPrivateBase, kPrivateSize, "private");
    ReserveOne(kSharedBase, kSharedSize, "shared");
  });
}

__attribute__((constructor)) static void ReserveAtLoad() { ReserveTiledAreas(); }

bool InPrivateArea(const void* p, std::size_t len) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  return a >= kPrivateBase && a < kPrivateBase + kPrivateSize && len <= kPrivateBase + kPrivateSize - a;
}

bool InSharedArea(const void* p, std::size_t len) {
  const auto a = reinterpret_cast<std::uintptr_t>(p);
  return a >= kSharedBase && a < kSharedBase + kSharedSize && len <= kSharedBase + kSharedSize - a;
}

void* PrivateAlloc(std::size_t size) {
  if (size == 0 || size > kTile) return nullptr;
  ReserveTiledAreas();
  const unsigned cls = ClassOf(size);
  const std::size_t bsize = std::size_t{1} << (cls + kMinShift);
  SizeClass& sc = g_classes[cls];
  FreeBlock* fb;
  {
    std::lock_guard<std::mutex> g(sc.lock);
    if (sc.free == nullptr && !Refill(cls)) return nullptr;
    fb = sc.free;
    PUX_UNPOISON(fb, sizeof(FreeBlock));
    sc.free = fb->next;
    TileInfo& t = g_tiles[TileIndex(fb)];
    const std::size_t idx = (reinterpret_cast<std::uintptr_t>(fb) % kTile) / bsize;
    t.live[idx / 64] |= std::uint64_t{1} << (idx % 64);
  }
  g_outstanding.fetch_add(1, std::memory_order_relaxed);
  PUX_UNPOISON(fb, size);
  std::memset(fb, 0, size);
  return fb;
}

void PrivateFree(void* p) {
  if (!InPrivateArea(p)) Fatal("free of an address outside the private tiled area", p);
  const std::size_t tile = TileIndex(p);
  TileInfo& t = g_tiles[tile];
  const unsigned cls = t.cls.load();
  if (cls == 0xFF) Fatal("free of an address in an unused tile", p);
  const std::size_t bsize = std::size_t{1} << (cls + kMinShift);
  const std::size_t off = reinterpret_cast<std::uintptr_t>(p) % kTile;
  if (off % bsize != 0) Fatal("free of an address inside a block", p);
  const std::size_t idx = off / bsize;
  SizeClass& sc = g_classes[cls];
  {
    std::lock_guard<std::mutex> g(sc.lock);
    const std::uint64_t bit = std::uint64_t{1} << (idx % 64);
    if ((t.live[idx / 64] & bit) == 0) Fatal("double free of a private block", p);
    t.live[idx / 64] &= ~bit;
    PUX_UNPOISON(p, sizeof(FreeBlock));
    auto* fb = static_cast<FreeBlock*>(p);
    fb->next = sc.free;
    sc.free = fb;
    PUX_POISON(p, bsize);
  }
  g_outstanding.fetch_sub(1, std::memory_order_relaxed);
}

bool PrivateIsBlock(const void* p) {
  if (!InPrivateArea(p)) return false;
  const TileInfo& t = g_tiles[TileIndex(p)];
  const unsigned cls = t.cls.load();
  if (cls == 0xFF) return false;
  const std::size_t bsize = std::size_t{1} << (cls + kMinShift);
  const std::size_t off = reinterpret_cast<std::uintptr_t>(p) % kTile;
  if (off % bsize != 0) return false;
  std::lock_guard<std::mutex> g(g_classes[cls].lock);
  const std::size_t idx = off / bsize;
  return (t.live[idx / 64] >> (idx % 64)) & 1U;
}

std::size_t PrivateOutstanding() { return g_outstanding.load(); }

}  // namespace emu
