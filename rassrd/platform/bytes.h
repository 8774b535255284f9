// The one set of little-endian reads and writes: of fixed layouts in memory the caller holds
// (through memcpy, so no field is read through a misaligned typed pointer), of fields of
// bytes of unknown length at an offset, and of byte strings being built.
#pragma once

#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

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

// A field at offset at of bytes that may end before it: each byte past their end reads as
// zero, as a short request's missing bytes do.
inline u8 U8At(std::span<const u8> b, std::size_t at) { return at < b.size() ? b[at] : 0; }
inline u16 U16At(std::span<const u8> b, std::size_t at) {
  return static_cast<u16>(U8At(b, at) | (U8At(b, at + 1) << 8));
}
inline u32 U32At(std::span<const u8> b, std::size_t at) {
  return static_cast<u32>(U16At(b, at)) | (static_cast<u32>(U16At(b, at + 2)) << 16);
}
// The same of text that holds bytes (a response as a requester holds it).
inline std::span<const u8> BytesOf(std::string_view s) {
  return {static_cast<const u8*>(static_cast<const void*>(s.data())), s.size()};
}
inline u16 U16At(std::string_view s, std::size_t at) { return U16At(BytesOf(s), at); }
inline u32 U32At(std::string_view s, std::size_t at) { return U32At(BytesOf(s), at); }

// Writers into a byte string: at an offset the string already holds, or at its end.
inline void PutU16At(std::string* s, std::size_t at, u16 v) { PutU16(s->data() + at, v); }
inline void PutU32At(std::string* s, std::size_t at, u32 v) { PutU32(s->data() + at, v); }
inline void AppendU16(std::string* s, u16 v) {
  s->push_back(static_cast<char>(v & 0xFF));
  s->push_back(static_cast<char>(v >> 8));
}
inline void AppendU32(std::string* s, u32 v) {
  AppendU16(s, static_cast<u16>(v));
  AppendU16(s, static_cast<u16>(v >> 16));
}
