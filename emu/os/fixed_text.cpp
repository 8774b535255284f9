#include "emu/os/fixed_text.h"

#include <link.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace emu {
namespace {

struct Segment {
  std::uintptr_t start;
  std::uintptr_t end;
};

struct Segments {
  std::mutex lock;
  std::vector<Segment> read_only;
  unsigned long long adds = 0;  // the loader's count of loads when read_only was gathered
};

Segments& S() {
  static Segments s;
  return s;
}

int CountOfLoads(dl_phdr_info* info, std::size_t, void* out) {
  *static_cast<unsigned long long*>(out) = info->dlpi_adds;
  return 1;  // the count is the same in every object's record: the first one does
}

int Gather(dl_phdr_info* info, std::size_t, void* out) {
  auto* segments = static_cast<std::vector<Segment>*>(out);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
    const std::uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    segments->push_back({start, start + ph.p_memsz});
  }
  return 0;
}

}  // namespace

bool IsFixedText(const char* text) {
  if (IsTiledTextCopy(text)) return true;
  Segments& s = S();
  std::lock_guard<std::mutex> g(s.lock);
  unsigned long long adds = 0;
  dl_iterate_phdr(CountOfLoads, &adds);
  if (adds != s.adds || s.read_only.empty()) {
    s.read_only.clear();
    dl_iterate_phdr(Gather, &s.read_only);
    s.adds = adds;
  }
  const auto at = reinterpret_cast<std::uintptr_t>(text);
  for (const Segment& seg : s.read_only) {
    if (at < seg.start || at >= seg.end) continue;
    const std::size_t room = seg.end - at;
    return strnlen(text, room) < room;
  }
  return false;
}

}  // namespace emu
