#include "fuzz/direct_call.h"

#include <cstring>

#include "emu/os/tiled_area.h"
#include "rassrd/module_api.h"
#include "rassrd/platform/memory.h"

namespace fuzz {
namespace {

constexpr std::size_t kPrefix = 4;
constexpr std::size_t kBlockSize = 26;
constexpr std::size_t kDataLength = 16;
constexpr std::size_t kData = 18;

void PutLe(std::uint8_t* p, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

bool DirectCall(const std::uint8_t* message, std::size_t size, std::uint8_t* out) {
  auto* buffer = static_cast<std::uint8_t*>(emu::PrivateAlloc(kPrefix + size));
  auto* block = static_cast<std::uint8_t*>(emu::PrivateAlloc(kBlockSize));
  if (size > 0) std::memcpy(buffer + kPrefix, message, size);
  PutLe(block + kDataLength, static_cast<std::uint32_t>(kPrefix + size), 2);
  PutLe(block + kData, FlatToFar(buffer), 4);
  std::memset(out, kUnanswered, kMaxResponse);
  KYV_SRD_EP_DIRECT(FlatToFar(block), FlatToFar(out));
  emu::PrivateFree(block);
  emu::PrivateFree(buffer);
  return !(out[0] == kUnanswered && out[1] == kUnanswered);
}

}  // namespace fuzz
