// Fuzz target: any bytes as a diagnostic transfer file, read as `puxras xfer-show` reads one.
// What the reader says must lie within the file it was given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "apps/common/transfer_file.h"

namespace {

[[noreturn]] void Bad(const char* what) {
  std::fprintf(stderr, "transfer file fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const apps::TransferFile f = apps::DecodeTransferFile(std::span<const unsigned char>(data, size));
  if (f.size != size) Bad("size differs from the bytes given");
  if (f.workstations.size() > f.workstation_count || f.units.size() > f.unit_count) {
    Bad("more records than the header counts");
  }
  for (const apps::TransferSection& s : f.sections) {
    if (s.contents != s.banner + apps::kTransferBannerSize || s.contents > size || s.size > size - s.contents) {
      Bad("a section lies outside the file");
    }
  }
  return 0;
}
