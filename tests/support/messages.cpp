/*
 * Builds request messages in growing byte vectors and passes them through the module's direct
 * entry. The Put functions widen a message with zeros before they write, so fields can be set in
 * any order and gaps read as zero. Direct lays out the message block by hand, calls the entry and
 * tells from the sentinel bytes what was written.
 */
#include "tests/support/messages.h"

#include <cstring>

#include "emu/os/tiled_area.h"
#include "rassrd/module_api.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/memory.h"

namespace test {
namespace {

constexpr u8 kSentinel = 0xA5;
constexpr std::size_t kOut = 31246 + 64;

void Grow(Bytes& m, std::size_t size) {
  if (m.size() < size) m.resize(size, 0);
}

}  // namespace

Bytes Message(u8 type, u16 function, const Bytes& body, u16 correlation) {
  Bytes m = {type, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  Put16(m, 2, correlation);
  Put16(m, 6, function);
  m.insert(m.end(), body.begin(), body.end());
  // Set last, because it covers the body too: a 3-byte body gives 13.
  Put16(m, 8, static_cast<u16>(m.size()));
  return m;
}

void Put8(Bytes& m, std::size_t offset, u8 v) {
  Grow(m, offset + 1);
  m[offset] = v;
}

void Put16(Bytes& m, std::size_t offset, u16 v) {
  Grow(m, offset + 2);
  PutU16(m.data() + offset, v);
}

void Put32(Bytes& m, std::size_t offset, u32 v) {
  Grow(m, offset + 4);
  PutU32(m.data() + offset, v);
}

void PutText(Bytes& m, std::size_t offset, const std::string& text) {
  Grow(m, offset + text.size());
  std::memcpy(m.data() + offset, text.data(), text.size());
}

// Past the end is a fault of the test: at() throws.
u16 Get16(const Bytes& m, std::size_t offset) {
  static_cast<void>(m.at(offset + 1));
  return GetU16(m.data() + offset);
}

u32 Get32(const Bytes& m, std::size_t offset) {
  // Checking the last of the four bytes covers the three before it.
  static_cast<void>(m.at(offset + 3));
  return GetU32(m.data() + offset);
}

Reply Direct(const Bytes& message) {
  auto* buffer = static_cast<u8*>(emu::PrivateAlloc(4 + message.size() + 1));
  auto* block = static_cast<u8*>(emu::PrivateAlloc(26));
  auto* out = static_cast<u8*>(emu::PrivateAlloc(kOut));
  if (!message.empty()) std::memcpy(buffer + 4, message.data(), message.size());
  const auto length = static_cast<u16>(4 + message.size());
  // Low byte first: a 300-byte message gives 304, or 0x0130, stored as 0x30 and then 0x01.
  block[16] = static_cast<u8>(length);
  block[17] = static_cast<u8>(length >> 8);
  const FarPtr data = FlatToFar(buffer);
  for (int i = 0; i < 4; ++i) block[18 + i] = static_cast<u8>(data >> (8 * i));
  std::memset(out, kSentinel, kOut);
  KYV_SRD_EP_DIRECT(FlatToFar(block), FlatToFar(out));
  Reply r;
  // Without an answer this reads the sentinel itself, 0xA5A5 or 42405, which is more than the
  // buffer holds, so n counts only once answered is true.
  const u16 n = GetU16(out + 8);
  r.answered = !(out[0] == kSentinel && out[1] == kSentinel);
  if (r.answered) r.bytes.assign(out, out + n);
  r.beyond_untouched = true;
  // Starts behind the response, or at 0 when there was none, as then not one byte may have
  // changed.
  for (std::size_t i = r.answered ? n : 0; i < kOut; ++i) {
    if (out[i] != kSentinel) r.beyond_untouched = false;
  }
  emu::PrivateFree(out);
  emu::PrivateFree(block);
  emu::PrivateFree(buffer);
  return r;
}

}  // namespace test
