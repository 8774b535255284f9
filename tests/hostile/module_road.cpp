#include "tests/hostile/module_road.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "emu/os/tiled_area.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/memory.h"
#include "tests/support/message_bytes.h"

namespace test {
namespace {

constexpr std::size_t kPrefix = 4;
constexpr std::size_t kMaxResponse = 31246;
constexpr std::uint8_t kFill = 0xA5;

using DirectEntry = void (*)(FarPtr, FarPtr);

DirectEntry Entry() {
  static DirectEntry entry = [] {
    void* dl = dlopen(PUX_BIN_DIR "/PUXRSSRD.so", RTLD_NOW | RTLD_LOCAL);
    if (dl == nullptr) return DirectEntry{nullptr};
    return reinterpret_cast<DirectEntry>(dlsym(dl, "KYV_SRD_EP_DIRECT"));
  }();
  return entry;
}

}  // namespace

ModuleReply ModuleDirectWithLength(const std::vector<std::uint8_t>& message,
                                   std::uint16_t data_length) {
  ModuleReply r;
  const DirectEntry entry = Entry();
  if (entry == nullptr) {
    ADD_FAILURE() << "cannot load " << PUX_BIN_DIR << "/PUXRSSRD.so: " << dlerror();
    return r;
  }
  auto* buffer = static_cast<std::uint8_t*>(emu::PrivateAlloc(kPrefix + message.size()));
  auto* block = static_cast<std::uint8_t*>(emu::PrivateAlloc(kMessageBlockSize));
  auto* out = static_cast<std::uint8_t*>(emu::PrivateAlloc(kMaxResponse));
  if (!message.empty()) std::memcpy(buffer + kPrefix, message.data(), message.size());
  PutMessageBlock(block, data_length, FlatToFar(buffer));
  std::memset(out, kFill, kMaxResponse);
  entry(FlatToFar(block), FlatToFar(out));
  r.answered = !(out[0] == kFill && out[1] == kFill);
  std::size_t length = 0;
  if (r.answered) {
    length = std::min<std::size_t>(static_cast<std::size_t>(GetU16(out + 8)), kMaxResponse);
    r.bytes.assign(out, out + length);
  }
  for (std::size_t i = length; i < kMaxResponse; ++i) {
    if (out[i] != kFill) r.beyond_untouched = false;
  }
  emu::PrivateFree(out);
  emu::PrivateFree(block);
  emu::PrivateFree(buffer);
  return r;
}

ModuleReply ModuleDirect(const std::vector<std::uint8_t>& message) {
  return ModuleDirectWithLength(message, static_cast<std::uint16_t>(kPrefix + message.size()));
}

}  // namespace test
