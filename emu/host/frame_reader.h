// The frame reader: takes whole request frames from the front of the bytes a requester has
// sent. It works on bytes alone, so it can be tried on any input away from a live socket.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "rassrd/platform/types.h"

namespace emu::host {

struct FrameScan {
  std::size_t consumed = 0;  // bytes of the whole frames taken, counted from the front
  bool refused = false;      // the next frame's count is one no message buffer can have
  u32 refused_count = 0;     // that count, for the log line
};

// Appends to `frames` the message buffer of each whole frame at the front of `in`, at most
// `max_frames` of them, each a view into `in`. Stops at a frame that has not fully arrived,
// or at a count outside kMinRequestBuffer..kMaxRequestBuffer, which refuses the connection:
// nothing after such a count can be trusted to start a frame.
FrameScan ReadFrames(std::span<const u8> in, std::size_t max_frames,
                     std::vector<std::span<const u8>>* frames);

}  // namespace emu::host
