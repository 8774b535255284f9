// Fuzz target: any bytes as one request message, handed to the module's direct entry on a
// real temporary station. The message lies in a private block of exactly its size behind the
// 4-byte prefix, so a read past it is caught; the response buffer holds exactly the largest
// response. A response must be well formed, and nothing may be left taken or changed for the
// next input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emu/os/tiled_area.h"
#include "fuzz/fuzz_station.h"
#include "rassrd/module_api.h"
#include "rassrd/platform/memory.h"

namespace {

constexpr std::size_t kPrefix = 4;
constexpr std::size_t kHeader = 10;
// The data length of a MessageBlock is a u16 and counts the prefix.
constexpr std::size_t kMaxMessage = 65535 - kPrefix;
constexpr std::size_t kMaxResponse = 31246;
constexpr std::size_t kBlockSize = 26;
constexpr std::size_t kDataLength = 16;
constexpr std::size_t kData = 18;
constexpr u8 kSentinel = 0xA5;

u8* g_block = nullptr;
u8* g_out = nullptr;

void Put16(u8* p, std::size_t v) {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
void Put32(u8* p, u32 v) {
  Put16(p, v & 0xFFFF);
  Put16(p + 2, v >> 16);
}
u16 Get16(const u8* p) { return static_cast<u16>(p[0] | (p[1] << 8)); }

[[noreturn]] void Bad(const char* what) {
  std::fprintf(stderr, "router fuzz: %s\n", what);
  std::abort();
}

// The response the direct entry copied, if any, is a response to this request: within the
// buffer, class 2, the request's type and function, and nothing written past its length.
void CheckResponse(const u8* message, std::size_t size) {
  const bool answered = !(g_out[0] == kSentinel && g_out[1] == kSentinel);
  std::size_t length = 0;
  if (answered) {
    length = Get16(g_out + 8);
    if (length < kHeader || length > kMaxResponse) Bad("response length outside 10..31,246");
    if (g_out[1] != 2) Bad("response class is not 2");
    const u8 type = size > 0 ? message[0] : 0;
    const u16 function = static_cast<u16>((size > 6 ? message[6] : 0) | (size > 7 ? message[7] << 8 : 0));
    if (g_out[0] != type) Bad("response type differs from the request's");
    if (Get16(g_out + 6) != function) Bad("response function differs from the request's");
  }
  for (std::size_t i = length; i < kMaxResponse; ++i) {
    if (g_out[i] != kSentinel) Bad("bytes written past the response");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  g_block = static_cast<u8*>(emu::PrivateAlloc(kBlockSize));
  g_out = static_cast<u8*>(emu::PrivateAlloc(kMaxResponse));
  fuzz::StationSetUp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxMessage) return -1;
  auto* buffer = static_cast<u8*>(emu::PrivateAlloc(kPrefix + size));
  if (size > 0) std::memcpy(buffer + kPrefix, data, size);
  std::memset(g_block, 0, kBlockSize);
  Put16(g_block + kDataLength, kPrefix + size);
  Put32(g_block + kData, FlatToFar(buffer));
  std::memset(g_out, kSentinel, kMaxResponse);
  KYV_SRD_EP_DIRECT(FlatToFar(g_block), FlatToFar(g_out));
  CheckResponse(buffer + kPrefix, size);
  emu::PrivateFree(buffer);
  fuzz::CheckNothingLeft("router fuzz");
  fuzz::StationRestore();
  return 0;
}
