#include "rassrd/settings/dbcs_kit.h"

#include <cstring>

#include "rassrd/platform/os_country.h"
#include "rassrd/platform/os_errors.h"

namespace {

// Room for every possible range pair and the end pair.
constexpr u32 kRangeBuffer = 2 * 129;

thread_local bool t_lead[256];
// The ranges the system gave last, kept from one load to the next (each call writes its list
// and the end pair), and the length of the list t_lead was built from: every settings request
// loads the table, and the ranges rarely change, so the table is rebuilt only when they do.
// An empty list builds the table every thread starts with.
thread_local u8 t_ranges[kRangeBuffer];
thread_local u8 t_built[kRangeBuffer];
thread_local u32 t_built_length = 0;

// The bytes of the ranges' list before its end pair.
u32 ListLength(const u8* ranges) {
  u32 i = 0;
  while (i + 1 < kRangeBuffer && (ranges[i] != 0 || ranges[i + 1] != 0)) i += 2;
  return i;
}

}  // namespace

bool LoadLeadByteTable() {
  if (OsQueryDbcsEnv(sizeof t_ranges, 0, 0, t_ranges) != kNoError) {
    // As before any range was known: the table is empty.
    std::memset(t_lead, 0, sizeof t_lead);
    t_built_length = 0;
    return false;
  }
  const u32 length = ListLength(t_ranges);
  if (length == t_built_length && std::memcmp(t_ranges, t_built, length) == 0) return length > 0;
  std::memset(t_lead, 0, sizeof t_lead);
  for (u32 i = 0; i < length; i += 2) {
    for (u32 b = t_ranges[i]; b <= t_ranges[i + 1]; ++b) t_lead[b] = true;
  }
  std::memcpy(t_built, t_ranges, length);
  t_built_length = length;
  return length > 0;
}

int ClassifyByteAt(const char* string, i32 position) {
  i32 at = 0;
  while (at < position) at += t_lead[static_cast<u8>(string[at])] ? 2 : 1;
  if (at > position) return kTrailByte;
  return t_lead[static_cast<u8>(string[at])] ? kLeadByte : kSingleByte;
}
