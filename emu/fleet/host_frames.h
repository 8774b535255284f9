// The srd.sock frames between the station's own requesters and the host (emu/host/frames.h):
// the request frames they write, and the frames the host writes back told apart.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "rassrd/platform/types.h"

namespace emu::fleet {

// Appends the frame of one request message. Its prefix asks for notices, so that a request that
// gets no response is answered at once.
void AppendRequestFrame(std::span<const u8> message, std::vector<u8>* out);

// One frame of the host, as far as a requester needs it.
struct HostFrame {
  enum class Kind {
    kResponse,         // message is the response
    kSecurityRefused,  // the station's security refused the request
    kHandlerSilent,    // the handler made no response to it
    kOther,            // a notice the requester may let pass (the lease's), or a buffer too short
  };
  Kind kind = Kind::kOther;
  u16 correlation = 0;  // of the request it answers
  std::span<const u8> message;
};

// The first whole frame at the front of in, with *used set to its bytes; nothing while the
// frame is not whole yet.
std::optional<HostFrame> NextHostFrame(std::span<const u8> in, std::size_t* used);

// The correlation word of a message or a response (0 for one too short to have it).
u16 CorrelationOf(std::span<const u8> message);

}  // namespace emu::fleet
