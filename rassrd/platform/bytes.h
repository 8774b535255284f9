// Little-endian reads and writes of fixed layouts, through memcpy so no field is read through
// a misaligned typed pointer.
#pragma once

#include <cstring>

#include "rassrd/platform/types.h"

inline u16 GetU16(const void* p) {
  u8 b[2];
  std::memcpy(b, p, 2);
  return static_cast<u16>(b[0] | (b[1] << 8));
}

inline u32 GetU32(const void* p) {
  u8 b[4];
  std::memcpy(b, p, 4);
  return static_cast<u32>(b[0]) | (static_cast<u32>(b[1]) << 8) | (static_cast<u32>(b[2]) << 16) |
         (static_cast<u32>(b[3]) << 24);
}

inline void PutU16(void* p, u16 v) {
  const u8 b[2] = {static_cast<u8>(v), static_cast<u8>(v >> 8)};
  std::memcpy(p, b, 2);
}

inline void PutU32(void* p, u32 v) {
  const u8 b[4] = {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16),
                   static_cast<u8>(v >> 24)};
  std::memcpy(p, b, 4);
}

inline u8* At(void* base, u32 offset) { return static_cast<u8*>(base) + offset; }
inline const u8* At(const void* base, u32 offset) { return static_cast<const u8*>(base) + offset; }
