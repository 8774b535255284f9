// Frames on srd.sock. Both ways a frame is a u32 little-endian byte count and then that many
// bytes: a message buffer. A request's buffer is the 4-byte prefix and the message; the
// prefix the requester sends is replaced by its user id as the socket proves it. A response's
// buffer is four zero bytes and the response, as long as its length field says.
#pragma once

#include "rassrd/platform/types.h"

namespace emu::host {

constexpr u32 kFrameCountSize = 4;
constexpr u32 kPrefixSize = 4;
// The smallest request buffer: the prefix and a Message header.
constexpr u32 kMinRequestBuffer = kPrefixSize + 10;
// A message buffer's length travels in a u16 data length field.
constexpr u32 kMaxRequestBuffer = 65535;
// What precedes a response's bytes on the socket: the count and the zero prefix.
constexpr u32 kResponseHead = kFrameCountSize + kPrefixSize;

}  // namespace emu::host
