#include "fuzz/direct_call.h"

#include <cstring>

#include "emu/os/tiled_area.h"
#include "rassrd/module_api.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/memory.h"

namespace fuzz {
namespace {

constexpr std::size_t kPrefix = 4;
constexpr std::size_t kBlockSize = 26;
constexpr std::size_t kDataLength = 16;
constexpr std::size_t kData = 18;

}  // namespace

bool DirectCall(const std::uint8_t* message, std::size_t size, std::uint8_t* out) {
  auto* buffer = static_cast<std::uint8_t*>(emu::PrivateAlloc(kPrefix + size));
  auto* block = static_cast<std::uint8_t*>(emu::PrivateAlloc(kBlockSize));
  if (size > 0) std::memcpy(buffer + kPrefix, message, size);
  PutU16(block + kDataLength, static_cast<std::uint16_t>(kPrefix + size));
  PutU32(block + kData, FlatToFar(buffer));
  std::memset(out, kUnanswered, kMaxResponse);
  KYV_SRD_EP_DIRECT(FlatToFar(block), FlatToFar(out));
  emu::PrivateFree(block);
  emu::PrivateFree(buffer);
  return !(out[0] == kUnanswered && out[1] == kUnanswered);
}

}  // namespace fuzz
