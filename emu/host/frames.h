// Frames on srd.sock. Both ways a frame is a u32 little-endian byte count and then that many
// bytes: a message buffer. A request's buffer is the 4-byte prefix and the message; the
// prefix the requester sends is replaced by its user id as the socket proves it. A response's
// buffer is four zero bytes and the response, as long as its length field says.
//
// Notices, for requesters that ask for them: a request whose prefix is kNoticePrefix asks for
// them from then on on that connection. The host then sends, for each of its messages that gets
// no response, and when a chunk request starts and ends waiting for the retrieval lease, a
// frame whose buffer is kNoticePrefix, the message's correlation word (u16) and a NoticeKind
// (u16). A requester that never asks gets no such frame.
//
// A request whose prefix is kAheadPrefix asks for notices too, and says that the requester asks
// for the next chunks of a retrieval before the last has come: from then on, its chunk requests
// other than 0 that follow the response that ended its retrieval are not handed over, and each
// gets a kNoResponse notice (see EventLoop::LeaseAdmit).
#pragma once

#include "rassrd/platform/message_layout.h"
#include "rassrd/platform/types.h"

namespace emu::host {

constexpr u32 kFrameCountSize = 4;
// The smallest request buffer: the prefix and a Message header.
constexpr u32 kMinRequestBuffer = kPrefixSize + kHeaderSize;
// A message buffer's length travels in a u16 data length field.
constexpr u32 kMaxRequestBuffer = 65535;
// What precedes a response's bytes on the socket: the count and the zero prefix.
constexpr u32 kResponseHead = kFrameCountSize + kPrefixSize;

constexpr u32 kNoticePrefix = 0x3143544E;  // "NTC1"
constexpr u32 kAheadPrefix = 0x3243544E;   // "NTC2"
constexpr u32 kNoticeBody = 4;
enum class NoticeKind : u16 {
  kRefused = 1,     // the station's security check refused the message
  kNoResponse = 2,  // the handler took the message and made no response
  kLeaseWait = 3,   // the chunk request waits for another retrieval to let go of the lease
  kLeaseTaken = 4,  // the chunk request that waited now holds the lease and is handed over
};

}  // namespace emu::host
