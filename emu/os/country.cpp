#include "emu/os/country.h"

#include <atomic>
#include <initializer_list>
#include <utility>

#include "rassrd/platform/os_country.h"
#include "rassrd/platform/os_errors.h"

namespace {

std::atomic<u16> g_codepage{437};

using Ranges = std::initializer_list<std::pair<u8, u8>>;

// Lead-byte ranges of the double-byte code pages; every other code page has none.
Ranges RangesOf(u16 codepage) {
  static constexpr Ranges kJapanese = {{0x81, 0x9F}, {0xE0, 0xFC}};
  static constexpr Ranges kWide = {{0x81, 0xFE}};
  static constexpr Ranges kNone = {};
  switch (codepage) {
    case 932:
    case 942:
    case 943:
      return kJapanese;
    case 936:
    case 946:
    case 949:
    case 950:
    case 1381:
    case 1386:
      return kWide;
    default:
      return kNone;
  }
}

}  // namespace

void emu::CountryConfigure(u16 codepage) { g_codepage.store(codepage); }

bool emu::IsDbcsLeadByte(u8 b) {
  for (const auto& [first, last] : RangesOf(g_codepage.load())) {
    if (b >= first && b <= last) return true;
  }
  return false;
}

// The lead bytes depend on the code page alone, so the country is not looked at.
ApiRet OsQueryDbcsEnv(u32 len, u16 /*country*/, u16 codepage, u8* buf) {
  const Ranges ranges = RangesOf(codepage == 0 ? g_codepage.load() : codepage);
  if (len < 2 * (ranges.size() + 1)) return kErrorBufferOverflow;
  u8* out = buf;
  for (const auto& [first, last] : ranges) {
    *out++ = first;
    *out++ = last;
  }
  out[0] = 0;
  out[1] = 0;
  return kNoError;
}
