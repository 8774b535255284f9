/*
 * Splits a run of bytes into length-prefixed frames without copying them; the caller drops the
 * consumed bytes and keeps the rest until more arrive.
 */
#include "emu/host/frame_reader.h"

#include "emu/host/frames.h"
#include "rassrd/platform/bytes.h"

namespace emu::host {

FrameScan ReadFrames(std::span<const u8> in, std::size_t max_frames,
                     std::vector<std::span<const u8>>* frames) {
  FrameScan scan;
  std::size_t taken = 0;
  while (taken < max_frames && in.size() - scan.consumed >= kFrameCountSize) {
    const u32 count = GetU32(in.data() + scan.consumed);
    if (count < kMinRequestBuffer || count > kMaxRequestBuffer) {
      scan.refused = true;
      scan.refused_count = count;
      break;
    }
    // The loop condition leaves at least kFrameCountSize bytes here, so the subtraction cannot
    // wrap.
    if (in.size() - scan.consumed - kFrameCountSize < count) break;
    frames->push_back(in.subspan(scan.consumed + kFrameCountSize, count));
    scan.consumed += kFrameCountSize + count;
    ++taken;
  }
  return scan;
}

}  // namespace emu::host
