#include "rassrd/settings/dbcs_kit.h"

#include <cstring>

#include "rassrd/platform/os_country.h"
#include "rassrd/platform/os_errors.h"

namespace {

// Room for every possible range pair and the end pair.
constexpr u32 kRangeBuffer = 2 * 129;

// The calling thread's table, with the ranges the system gave last, kept from one load to the
// next (each call writes its list and the end pair), and the length of the list the table was
// built from: every settings request loads the table and the ranges rarely change, so the
// table is rebuilt only when they do. An empty list builds the table every thread starts with.
// One thread-local object, so the module (loaded at run time) looks its address up once.
struct LeadTable {
  bool lead[256];
  u8 ranges[kRangeBuffer];
  u8 built[kRangeBuffer];
  u32 built_length;
};
thread_local LeadTable t_table;

// The bytes of the ranges' list before its end pair.
u32 ListLength(const u8* ranges) {
  u32 i = 0;
  while (i + 1 < kRangeBuffer && (ranges[i] != 0 || ranges[i + 1] != 0)) i += 2;
  return i;
}

}  // namespace

bool LoadLeadByteTable() {
  LeadTable& t = t_table;
  if (OsQueryDbcsEnv(sizeof t.ranges, 0, 0, t.ranges) != kNoError) {
    // As before any range was known: the table is empty.
    std::memset(t.lead, 0, sizeof t.lead);
    t.built_length = 0;
    return false;
  }
  const u32 length = ListLength(t.ranges);
  if (length == t.built_length && (length == 0 || std::memcmp(t.ranges, t.built, length) == 0))
    return length > 0;
  std::memset(t.lead, 0, sizeof t.lead);
  for (u32 i = 0; i < length; i += 2) {
    for (u32 b = t.ranges[i]; b <= t.ranges[i + 1]; ++b) t.lead[b] = true;
  }
  std::memcpy(t.built, t.ranges, length);
  t.built_length = length;
  return length > 0;
}

int ClassifyByteAt(const char* string, i32 position) {
  const bool* lead = t_table.lead;
  i32 at = 0;
  while (at < position) at += lead[static_cast<u8>(string[at])] ? 2 : 1;
  if (at > position) return kTrailByte;
  return lead[static_cast<u8>(string[at])] ? kLeadByte : kSingleByte;
}
