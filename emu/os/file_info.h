// The standard information of a file as OS/2 lays it out: FAT dates and times, sizes and
// attributes, taken from what the host knows of the file.
#pragma once

#include <sys/stat.h>

#include <ctime>

#include "rassrd/platform/types.h"

namespace emu {

// A local time in FAT encoding: date = (year - 1980) << 9 | month << 5 | day,
// time = hour << 11 | minute << 5 | second / 2. Times before 1980 or after 2107 are clamped
// to the first or last moment the encoding holds.
struct FatDateTime {
  u16 date;
  u16 time;
};
FatDateTime ToFatDateTime(std::time_t t);

// The OS/2 attributes of a host file: read-only when the owner may not write, a directory
// bit for folders; the host has no hidden or system files.
u32 AttributesOf(const struct stat& st);

// Writes the 24-byte standard information of the file st describes to out: creation, last
// access and last write dates and times (the host's stat has no creation time, so creation
// reads as the last write), size and allocated size (0 for a folder; both capped at the
// largest u32), attributes.
void WriteFileStatus(const struct stat& st, u8* out);

}  // namespace emu
