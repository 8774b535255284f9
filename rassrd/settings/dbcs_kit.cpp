#include "rassrd/settings/dbcs_kit.h"

#include <cstring>

#include "rassrd/platform/os_country.h"
#include "rassrd/platform/os_errors.h"

namespace {

// Room for every possible range pair and the end pair.
constexpr u32 kRangeBuffer = 2 * 129;

thread_local bool t_lead[256];

}  // namespace

bool LoadLeadByteTable() {
  u8 ranges[kRangeBuffer] = {};
  std::memset(t_lead, 0, sizeof t_lead);
  if (OsQueryDbcsEnv(sizeof ranges, 0, 0, ranges) != kNoError) return false;
  bool any = false;
  for (u32 i = 0; i + 1 < sizeof ranges && (ranges[i] != 0 || ranges[i + 1] != 0); i += 2) {
    for (u32 b = ranges[i]; b <= ranges[i + 1]; ++b) t_lead[b] = true;
    any = true;
  }
  return any;
}

int ClassifyByteAt(const char* string, i32 position) {
  i32 at = 0;
  while (at < position) at += t_lead[static_cast<u8>(string[at])] ? 2 : 1;
  if (at > position) return kTrailByte;
  return t_lead[static_cast<u8>(string[at])] ? kLeadByte : kSingleByte;
}
