// Fuzz target: any bytes as what a requester sends on srd.sock, read by the transport's frame
// reader. The first byte picks how many frames one read may take, the second where the bytes
// split into two arrivals; the rest is the stream. Checked beyond the sanitizers: every frame
// lies inside the bytes, right after its own count, with a count a message buffer can have;
// the reader stops only where it must; and bytes that arrive in two reads give the same
// frames as bytes that arrive at once.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "emu/host/frame_reader.h"
#include "emu/host/frames.h"
#include "rassrd/platform/bytes.h"

namespace {

using emu::host::FrameScan;
using emu::host::kFrameCountSize;
using emu::host::kMaxRequestBuffer;
using emu::host::kMinRequestBuffer;
using Frames = std::vector<std::span<const u8>>;

[[noreturn]] void Bad(const char* what) {
  std::fprintf(stderr, "frame reader fuzz: %s\n", what);
  std::abort();
}

void Check(std::span<const u8> in, std::size_t max_frames, const FrameScan& scan,
           const Frames& frames) {
  if (frames.size() > max_frames) Bad("more frames than one read may take");
  std::size_t at = 0;
  for (const std::span<const u8> f : frames) {
    if (f.data() != in.data() + at + kFrameCountSize) Bad("a frame does not follow its count");
    if (f.size() != GetU32(in.data() + at)) Bad("a frame's size differs from its count");
    if (f.size() < kMinRequestBuffer || f.size() > kMaxRequestBuffer)
      Bad("a frame of a refused size");
    at += kFrameCountSize + f.size();
    if (at > in.size()) Bad("a frame runs past the bytes");
  }
  if (scan.consumed != at) Bad("consumed differs from the frames taken");
  const std::size_t rest = in.size() - at;
  if (scan.refused) {
    if (rest < kFrameCountSize || GetU32(in.data() + at) != scan.refused_count) {
      Bad("a refusal names a count that is not next");
    }
    if (scan.refused_count >= kMinRequestBuffer && scan.refused_count <= kMaxRequestBuffer) {
      Bad("a count a message buffer can have was refused");
    }
  } else if (frames.size() < max_frames && rest >= kFrameCountSize &&
             rest - kFrameCountSize >= GetU32(in.data() + at)) {
    Bad("stopped before a whole frame");
  }
}

using Copies = std::vector<std::vector<u8>>;

void CopyOut(const Frames& frames, Copies* out) {
  for (const std::span<const u8> f : frames) out->emplace_back(f.begin(), f.end());
}

// What the transport does as bytes arrive: take frames, keep the rest, append the next arrival.
Copies InTwoArrivals(std::span<const u8> stream, std::size_t split, bool* refused) {
  std::vector<u8> held(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(split));
  Copies taken;
  *refused = false;
  for (int arrival = 0; arrival < 2 && !*refused; ++arrival) {
    if (arrival == 1)
      held.insert(held.end(), stream.begin() + static_cast<std::ptrdiff_t>(split), stream.end());
    Frames got;
    const FrameScan scan = emu::host::ReadFrames(held, SIZE_MAX, &got);
    CopyOut(got, &taken);
    held.erase(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(scan.consumed));
    *refused = scan.refused;
  }
  return taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t max_frames = data[0] % 65;
  const std::span<const u8> stream(data + 2, size - 2);
  const std::size_t split = stream.empty() ? 0 : data[1] * stream.size() / 256;

  Frames frames;
  const FrameScan scan = emu::host::ReadFrames(stream, max_frames, &frames);
  Check(stream, max_frames, scan, frames);

  Frames whole;
  const FrameScan at_once = emu::host::ReadFrames(stream, SIZE_MAX, &whole);
  Check(stream, SIZE_MAX, at_once, whole);
  Copies whole_copies;
  CopyOut(whole, &whole_copies);
  bool refused = false;
  if (InTwoArrivals(stream, split, &refused) != whole_copies || refused != at_once.refused) {
    Bad("two arrivals gave other frames");
  }
  return 0;
}
