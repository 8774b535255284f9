// Request messages, message blocks and srd.sock frames as tests write them. The offsets are
// this file's own literals, never the handler's layout headers: tests spell out the bytes the
// handler must take, so they check those headers instead of repeating them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rassrd/platform/bytes.h"
#include "rassrd/platform/types.h"

namespace test {

using Bytes = std::vector<u8>;

// The correlation of a request when a test gives none.
inline constexpr u16 kTestCorrelation = 0x4242;

// Puts the little-endian value or the bytes of text at offset, growing the message.
inline void Put8(Bytes& m, std::size_t offset, u8 v) {
  if (m.size() < offset + 1) m.resize(offset + 1, 0);
  m[offset] = v;
}
inline void Put16(Bytes& m, std::size_t offset, u16 v) {
  if (m.size() < offset + 2) m.resize(offset + 2, 0);
  PutU16(m.data() + offset, v);
}
inline void Put32(Bytes& m, std::size_t offset, u32 v) {
  if (m.size() < offset + 4) m.resize(offset + 4, 0);
  PutU32(m.data() + offset, v);
}
inline void PutText(Bytes& m, std::size_t offset, const std::string& text) {
  if (m.size() < offset + text.size()) m.resize(offset + text.size(), 0);
  if (!text.empty()) std::memcpy(m.data() + offset, text.data(), text.size());
}
// The text and its closing zero.
inline void PutString(Bytes& m, std::size_t offset, const std::string& text) {
  PutText(m, offset, text);
  Put8(m, offset + text.size(), 0);
}
// Past the end is a fault of the test: at() throws.
inline u16 Get16(const Bytes& m, std::size_t offset) {
  static_cast<void>(m.at(offset + 1));
  return GetU16(m.data() + offset);
}
inline u32 Get32(const Bytes& m, std::size_t offset) {
  static_cast<void>(m.at(offset + 3));
  return GetU32(m.data() + offset);
}

// The 10-byte header of a request: type at 0, class at 1, correlation at 2, status 0 at 4,
// function at 6 and the length at 8, which Finish sets; zeros up to size bytes.
inline Bytes Header(u8 type, u16 function, std::size_t size = 10,
                    u16 correlation = kTestCorrelation, u8 cls = 1) {
  Bytes m(size < 10 ? 10 : size, 0);
  m[0] = type;
  m[1] = cls;
  Put16(m, 2, correlation);
  Put16(m, 6, function);
  return m;
}
// Sets the length field to the whole message's size.
inline Bytes Finish(Bytes m) {
  Put16(m, 8, static_cast<u16>(m.size()));
  return m;
}
// A request: the header followed by body, its length the whole message's size.
inline Bytes Message(u8 type, u16 function, const Bytes& body = {},
                     u16 correlation = kTestCorrelation) {
  Bytes m = Header(type, function, 10, correlation);
  m.insert(m.end(), body.begin(), body.end());
  return Finish(m);
}

// The message block a mailslot hands the handler's entries: the data's length at 16 and its
// far address at 18, in a block of kMessageBlockSize bytes.
inline constexpr std::size_t kMessageBlockSize = 26;
inline void PutMessageBlock(u8* block, u16 data_length, FarPtr data) {
  PutU16(block + 16, data_length);
  PutU32(block + 18, data);
}

// A frame of srd.sock: the count of what follows (4 + the body's size), the 4-byte prefix,
// then body (a message, or a notice of the host).
inline Bytes Frame(const Bytes& body, u32 prefix = 0) {
  Bytes f(8);
  PutU32(f.data(), static_cast<u32>(4 + body.size()));
  PutU32(f.data() + 4, prefix);
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// The same bytes as text, the form the requesters of srd.sock and the programs' standard
// input take.
namespace srd {

inline std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }
inline Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A request of class cls with body.
inline std::string Message(u8 type, u8 cls, u16 correlation, u16 function,
                           const std::string& body = "") {
  Bytes m = Header(type, function, 10, correlation, cls);
  m.insert(m.end(), body.begin(), body.end());
  return Text(Finish(m));
}
inline std::string Frame(const std::string& message, u32 prefix = 0) {
  return Text(test::Frame(Of(message), prefix));
}
inline u16 Le16(const std::string& s, std::size_t at) { return U16At(s, at); }
inline u32 Le32(const std::string& s, std::size_t at) { return U32At(s, at); }

}  // namespace srd
}  // namespace test
