// The security module's checks (QOVSEC): whether requests are checked at all, and the check
// of one message against the station's access list.
//
//   [security]
//   enabled = true
//   [[security.allow]]          # one rule; a message passes when any rule admits it
//   users = ["alice", 1001]     # user names or ids
//   groups = ["ras"]            # group names or ids
//   functions = [1, 7]          # left out: every function
//   types = [5]                 # left out: every type
//
// The message buffer's 4-byte prefix carries the requester's user id (little-endian) as the
// SRD proved it.
#pragma once

#include "rassrd/platform/types.h"

namespace emu {

constexpr u16 kSecAccepted = 0;
constexpr u16 kSecNotAllowed = 1;  // no rule admits this requester for this request
constexpr u16 kSecMalformed = 2;   // too short to carry a prefix and a Message header

}  // namespace emu
