/*
 * Hands a message to the request module's direct entry, which is looked up on first use and kept
 * for the rest of the process.
 */
#include "tests/hostile/module_road.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace test {
namespace {

constexpr std::size_t kPrefix = 4;
constexpr std::size_t kMaxResponse = 31246;

MessageEntry Entry() {
  // The lookup runs once and its outcome is kept, so after a failed load later calls get the same
  // null without another dlopen.
  static MessageEntry entry = [] {
    void* dl = dlopen(PUX_BIN_DIR "/PUXRSSRD.so", RTLD_NOW | RTLD_LOCAL);
    if (dl == nullptr) return MessageEntry{nullptr};
    return reinterpret_cast<MessageEntry>(dlsym(dl, "KYV_SRD_EP_DIRECT"));
  }();
  return entry;
}

}  // namespace

Reply ModuleDirectWithLength(const std::vector<std::uint8_t>& message, std::uint16_t data_length) {
  const MessageEntry entry = Entry();
  if (entry == nullptr) {
    ADD_FAILURE() << "cannot load " << PUX_BIN_DIR << "/PUXRSSRD.so: " << dlerror();
    return {};
  }
  return CallEntry(entry, message, {data_length, {}, kMaxResponse});
}

Reply ModuleDirect(const std::vector<std::uint8_t>& message) {
  return ModuleDirectWithLength(message, static_cast<std::uint16_t>(kPrefix + message.size()));
}

}  // namespace test
