// Which requests may keep a worker waiting for seconds. They go to the workers, which keep two
// of their number for the others (see EventLoop::WorkerLoop); the loop hands over the rest
// itself (loop_turns.cpp), so that requests that wait never hold up quick ones for long.
#pragma once

#include <optional>
#include <span>

#include "rassrd/platform/types.h"

namespace emu::host {

// True when the message buffer (the 4-byte prefix, then the message) asks for something that
// may wait: a lock held across slow work, a pause, a copy of a whole file. Reads only the
// bytes there are; a short buffer reads as zeros past its end, as the handler reads it.
bool MayWait(std::span<const u8> buffer);

// True when the message buffer asks for a chunk of a retrieval, whose index is then in *index.
bool IsChunkRequest(std::span<const u8> buffer, u16* index);

// What a message buffer says it is, for log lines; a short buffer reads as zeros past its end.
struct RequestKind {
  u8 type;
  u8 cls;
  u16 correlation;
  u16 function;
};
RequestKind KindOf(std::span<const u8> buffer);
// A request that changes the station: settings (and the audit switch), list updates and
// saves, transfer builds.
bool IsChangeRequest(std::span<const u8> buffer);

// The status of a response (without prefix); none when it is too short to carry one.
std::optional<u16> ResponseStatus(std::span<const u8> response);

// True when a response (without prefix) is a chunk response that ends its retrieval: it
// carries the last-chunk flag or a status other than 0.
bool EndsRetrieval(std::span<const u8> response);

}  // namespace emu::host
