#include "tests/support/direct_call.h"

#include <cstring>

#include "emu/os/tiled_area.h"
#include "rassrd/module_api.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/memory.h"

namespace test {
namespace {

constexpr u8 kSentinel = 0xA5;
constexpr std::size_t kOut = 31246 + 64;

}  // namespace

Reply Direct(const Bytes& message) {
  auto* buffer = static_cast<u8*>(emu::PrivateAlloc(4 + message.size() + 1));
  auto* block = static_cast<u8*>(emu::PrivateAlloc(kMessageBlockSize));
  auto* out = static_cast<u8*>(emu::PrivateAlloc(kOut));
  if (!message.empty()) std::memcpy(buffer + 4, message.data(), message.size());
  PutMessageBlock(block, static_cast<u16>(4 + message.size()), FlatToFar(buffer));
  std::memset(out, kSentinel, kOut);
  KYV_SRD_EP_DIRECT(FlatToFar(block), FlatToFar(out));
  Reply r;
  const u16 n = GetU16(out + 8);
  r.answered = !(out[0] == kSentinel && out[1] == kSentinel);
  if (r.answered) r.bytes.assign(out, out + n);
  r.beyond_untouched = true;
  for (std::size_t i = r.answered ? n : 0; i < kOut; ++i) {
    if (out[i] != kSentinel) r.beyond_untouched = false;
  }
  emu::PrivateFree(out);
  emu::PrivateFree(block);
  emu::PrivateFree(buffer);
  return r;
}

}  // namespace test
