// Fuzz target: any bytes as a diagnostic transfer file, read as `puxras xfer-show` reads one.
// What the reader says must lie within the file it was given, and its verdict must hold: a
// whole file ends with a non-empty OBRIN.DAT section after the counted ones, and a file cut
// short is named cut at its own end.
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
    if (s.contents != s.banner + apps::kTransferBannerSize || s.contents > size ||
        s.size > size - s.contents) {
      Bad("a section lies outside the file");
    }
  }
  const bool whole = f.verdict == apps::TransferVerdict::kWhole;
  if (whole != f.problem.empty()) Bad("a problem without a verdict, or a verdict without one");
  if (f.problem_at > size) Bad("the problem lies past the file's end");
  if (f.verdict == apps::TransferVerdict::kCutShort && f.problem_at != size)
    Bad("a cut named elsewhere than the end");
  if (whole && (f.sections.size() <= f.file_count || f.sections.back().name != "OBRIN.DAT" ||
                f.sections.back().size == 0 ||
                f.sections.back().contents + f.sections.back().size != size)) {
    Bad("a whole file that does not end with OBRIN.DAT's contents");
  }
  return 0;
}
