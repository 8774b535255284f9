// Far pointers, private memory, scratch and tiled texts on top of the tiled areas.
#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "emu/os/faults.h"
#include "emu/os/fixed_text.h"
#include "emu/os/shared_objects.h"
#include "emu/os/thread_scratch.h"
#include "emu/os/tiled_area.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"

// The conversions inline in memory.h test one range: the private area and the shared one
// after it.
static_assert(emu::kPrivateBase == kTiledBase &&
              emu::kSharedBase == kTiledBase + emu::kPrivateSize &&
              emu::kPrivateSize + emu::kSharedSize == kTiledSize);

void FarPointerFault(const char* what, std::uintptr_t a) {
  std::fprintf(stderr, "puxos: %s: 0x%lx is outside the tiled areas\n", what,
               static_cast<unsigned long>(a));
  std::abort();
}

namespace {

// The scratch area of one thread: one tile, handed out from the bottom like a stack.
struct Scratch {
  unsigned char* base = nullptr;
  u32 top = 0;
  ~Scratch() {
    if (base != nullptr) emu::PrivateFree(base);
  }
};
thread_local Scratch t_scratch;

Scratch& ThreadScratch() {
  if (!emu::ThreadScratchReady()) {
    std::fprintf(stderr, "puxos: no private tile left for a thread's scratch area\n");
    std::abort();
  }
  return t_scratch;
}

}  // namespace

bool emu::ThreadScratchReady() {
  if (t_scratch.base == nullptr) {
    t_scratch.base = static_cast<unsigned char*>(emu::PrivateAlloc(emu::kTile));
  }
  return t_scratch.base != nullptr;
}

ApiRet OsAllocMem(void** p, u32 size) {
  *p = nullptr;
  if (size == 0 || size > emu::kTile) return kErrorInvalidParameter;
  if (ApiRet rc = FaultCheck(FaultOp::AllocMem)) return rc;
  *p = emu::PrivateAlloc(size);
  return *p == nullptr ? kErrorNotEnoughMemory : kNoError;
}

ApiRet OsFreeMem(void* p) {
  if (emu::PrivateIsBlock(p)) {
    emu::PrivateFree(p);
    return kNoError;
  }
  if (emu::InSharedArea(p)) return emu::SharedRelease(p);
  return kErrorInvalidAccess;
}

namespace {

// The copies this thread asked for last, by the address it gave: the module asks for the
// same constant texts on every request. The text is compared too, so an address that now
// holds another text is not taken for the old one.
struct RememberedText {
  const char* key = nullptr;
  const char* copy = nullptr;
  bool fixed = false;  // the text at key cannot change, so its address alone names it
};
constexpr std::size_t kRememberedTexts = 8;
thread_local RememberedText t_texts[kRememberedTexts];
thread_local std::size_t t_next_text = 0;

// One tiled copy per text, kept for the life of the process in tiles of their own that are
// read-only but while a copy is written: a text handed out as constant stays what it was, so
// the calls that remember texts by address may know a copy by its address alone.
struct TextTiles {
  std::mutex lock;
  std::unordered_map<std::string, const char*> copies;
  std::vector<unsigned char*> tiles;
  u32 used = emu::kTile;  // of the last tile
};

TextTiles& Texts() {
  static TextTiles t;
  return t;
}

[[noreturn]] void NoTextRoom(const char* text, const char* why) {
  std::fprintf(stderr, "puxos: %s for the text \"%s\"\n", why, text);
  std::abort();
}

const char* TiledTextCopy(const char* text) {
  TextTiles& t = Texts();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.copies.find(text);
  if (it != t.copies.end()) return it->second;
  const std::size_t n = std::strlen(text) + 1;
  if (n > emu::kTile) NoTextRoom(text, "a text longer than a tile has no tiled copy");
  if (n > emu::kTile - t.used) {
    auto* tile = static_cast<unsigned char*>(emu::PrivateAlloc(emu::kTile));
    if (tile == nullptr) NoTextRoom(text, "no private memory");
    if (mprotect(tile, emu::kTile, PROT_READ) != 0) NoTextRoom(text, "cannot protect the copy");
    t.tiles.push_back(tile);
    t.used = 0;
  }
  unsigned char* tile = t.tiles.back();
  if (mprotect(tile, emu::kTile, PROT_READ | PROT_WRITE) != 0) {
    NoTextRoom(text, "cannot write the copy");
  }
  auto* copy = reinterpret_cast<char*>(tile + t.used);
  std::memcpy(copy, text, n);
  mprotect(tile, emu::kTile, PROT_READ);
  t.used += static_cast<u32>(n);
  t.copies.emplace(text, copy);
  return copy;
}

}  // namespace

bool emu::IsTiledTextCopy(const void* p) {
  TextTiles& t = Texts();
  std::lock_guard<std::mutex> g(t.lock);
  const auto* at = static_cast<const unsigned char*>(p);
  for (const unsigned char* tile : t.tiles) {
    if (at >= tile && at < tile + emu::kTile) return true;
  }
  return false;
}

const char* TiledText(const char* text) {
  for (const RememberedText& r : t_texts) {
    if (r.key == text && (r.fixed || std::strcmp(r.copy, text) == 0)) return r.copy;
  }
  const char* copy = TiledTextCopy(text);
  t_texts[t_next_text++ % kRememberedTexts] = {text, copy, emu::IsFixedText(text)};
  return copy;
}

void* TiledStatic(u32 size) {
  void* p = emu::PrivateAlloc(size);
  if (p == nullptr) {
    std::fprintf(stderr, "puxos: no private memory for a static block of %u bytes\n", size);
    std::abort();
  }
  return p;
}

u32 ScratchMark() { return ThreadScratch().top; }

void* ScratchAlloc(u32 size) {
  Scratch& s = ThreadScratch();
  const u32 start = (s.top + 15U) & ~15U;
  if (size > emu::kTile || start > emu::kTile - size) {
    std::fprintf(stderr, "puxos: scratch area exhausted (%u bytes in use, %u asked)\n", s.top,
                 size);
    std::abort();
  }
  s.top = start + size;
  std::memset(s.base + start, 0, size);
  return s.base + start;
}

void ScratchRelease(u32 mark) {
  Scratch& s = ThreadScratch();
  if (mark <= s.top) s.top = mark;
}
