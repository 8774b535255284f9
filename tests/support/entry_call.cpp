/*
 * Runs a message entry on private blocks made for that one call and reads the outcome off the
 * response buffer. The fill must be in place before the entry runs, since both verdicts in the
 * reply rest on it.
 */
#include "tests/support/entry_call.h"

#include <algorithm>
#include <cstring>

#include "emu/os/tiled_area.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/memory.h"

namespace test {
namespace {

constexpr std::size_t kPrefix = 4;
constexpr u8 kFill = 0xA5;

}  // namespace

Reply CallEntry(MessageEntry entry, const Bytes& message, const EntryCall& call) {
  const std::size_t size = kPrefix + message.size() + call.tail.size();
  auto* buffer = static_cast<u8*>(emu::PrivateAlloc(size));
  auto* block = static_cast<u8*>(emu::PrivateAlloc(kMessageBlockSize));
  auto* out = static_cast<u8*>(emu::PrivateAlloc(call.out_size));
  if (!message.empty()) std::memcpy(buffer + kPrefix, message.data(), message.size());
  if (!call.tail.empty()) {
    std::memcpy(buffer + kPrefix + message.size(), call.tail.data(), call.tail.size());
  }
  // The length is the caller's figure, not one worked out from size, so a test can state a length
  // that differs from the bytes present.
  PutMessageBlock(block, call.data_length, FlatToFar(buffer));
  std::memset(out, kFill, call.out_size);
  entry(FlatToFar(block), FlatToFar(out));
  Reply r;
  r.answered = !(out[0] == kFill && out[1] == kFill);
  std::size_t length = 0;
  if (r.answered) {
    // Capped at the buffer's size, so an overlong length field cannot lead the copy past its end.
    length = std::min<std::size_t>(GetU16(out + 8), call.out_size);
    r.bytes.assign(out, out + length);
  }
  // Without an answer length is 0, and the whole buffer must still hold the fill.
  for (std::size_t i = length; i < call.out_size; ++i) {
    if (out[i] != kFill) r.beyond_untouched = false;
  }
  emu::PrivateFree(out);
  emu::PrivateFree(block);
  emu::PrivateFree(buffer);
  return r;
}

}  // namespace test
