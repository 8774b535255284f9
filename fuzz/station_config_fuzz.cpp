// Fuzz target: any text as a station's station.toml, read by the station's configuration
// reader. Bad text must be refused with a message, never crash or hang the reader.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emu/station/config.h"

namespace {

// The reader refuses larger files before it parses them.
constexpr std::size_t kMaxText = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxText) return -1;
  const std::string text(reinterpret_cast<const char*>(data), size);
  emu::StationConfig cfg;
  std::string err;
  if (!emu::ParseConfig(text, "/nonexistent/pux-fuzz-station", &cfg, &err) && err.empty()) {
    std::fprintf(stderr, "station config fuzz: refused without a message\n");
    std::abort();
  }
  return 0;
}
