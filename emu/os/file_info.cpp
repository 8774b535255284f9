#include "emu/os/file_info.h"

#include <cstring>
#include <limits>

#include "rassrd/platform/bytes.h"
#include "rassrd/platform/os_files.h"

namespace emu {
namespace {

constexpr long long kStatBlockSize = 512;  // the unit of st_blocks
constexpr int kFatFirstYear = 1980;
constexpr int kFatLastYear = kFatFirstYear + 127;
constexpr FatDateTime kFatEarliest{1 << 5 | 1, 0};  // 1980-01-01 00:00:00
constexpr FatDateTime kFatLatest{127 << 9 | 12 << 5 | 31,
                                 23 << 11 | 59 << 5 | 29};  // 2107-12-31 23:59:58

u32 CapU32(long long v) {
  if (v < 0) return 0;
  constexpr long long kMax = std::numeric_limits<u32>::max();
  return static_cast<u32>(v > kMax ? kMax : v);
}

void PutFat(u8* p, std::time_t t) {
  const FatDateTime fat = ToFatDateTime(t);
  PutU16(p, fat.date);
  PutU16(p + 2, fat.time);
}

}  // namespace

FatDateTime ToFatDateTime(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return kFatEarliest;
  const int year = tm.tm_year + 1900;
  if (year < kFatFirstYear) return kFatEarliest;
  if (year > kFatLastYear) return kFatLatest;
  const int date = (year - kFatFirstYear) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday;
  const int time = tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2;
  return FatDateTime{static_cast<u16>(date), static_cast<u16>(time)};
}

u32 AttributesOf(const struct stat& st) {
  u32 attr = kAttrNormal;
  if ((st.st_mode & S_IWUSR) == 0) attr |= kAttrReadOnly;
  if (S_ISDIR(st.st_mode)) attr |= kAttrDirectory;
  return attr;
}

void WriteFileStatus(const struct stat& st, u8* out) {
  PutFat(out, st.st_mtim.tv_sec);
  PutFat(out + 4, st.st_atim.tv_sec);
  PutFat(out + 8, st.st_mtim.tv_sec);
  const bool folder = S_ISDIR(st.st_mode);
  PutU32(out + kFileStatusSizeOffset, folder ? 0 : CapU32(st.st_size));
  PutU32(out + kFileStatusSizeOffset + 4, folder ? 0 : CapU32(st.st_blocks * kStatBlockSize));
  PutU32(out + kFileStatusAttrOffset, AttributesOf(st));
}

}  // namespace emu
