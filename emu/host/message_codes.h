// The return codes the host gives a MessageBlock of its own making; the blocks themselves are
// the platform's (rassrd/platform/message_layout.h, rassrd/platform/srd_blocks.h).
#pragma once

#include "rassrd/platform/message_layout.h"
#include "rassrd/platform/srd_blocks.h"
#include "rassrd/platform/types.h"

namespace emu::host {

// The return code an incoming block carries until the module accepts the message; a message
// the security check refuses keeps it.
constexpr u16 kMessageNotAccepted = 0xFFFF;
// What the host tells its transport of a message it could not hand to the module at all (no
// message entry, no memory for the blocks); the module's own code for no memory.
constexpr u16 kMessageNotDelivered = 3;

}  // namespace emu::host
