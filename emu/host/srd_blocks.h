// The blocks the SRD shares with the module, as the SRD reads and fills them: the mailslot
// registration, the event block of the open and close callbacks, and the MessageBlock that
// carries a message in and, as a SendBlock, a response out.
#pragma once

#include "rassrd/platform/types.h"

namespace emu::host {

// Mailslot registration (SRD request kind 1).
constexpr u32 kRegHandle = 8;
constexpr u32 kRegUserHandle = 12;
constexpr u32 kRegName = 16;
constexpr u32 kRegOpenEntry = 102;

// Event block of OnMailslotOpen and OnMailslotClose.
constexpr u32 kEvtReturnCode = 2;
constexpr u32 kEvtMailslotHandle = 8;
constexpr u32 kEvtMessageEntry = 24;
constexpr u32 kEvtCloseEntry = 28;
constexpr u32 kEventBlockSize = 32;

// MessageBlock and SendBlock.
constexpr u32 kMbReturnCode = 2;
constexpr u32 kMbSender = 4;
constexpr u32 kMbMailslot = 8;
constexpr u32 kMbUser = 12;
constexpr u32 kMbDataLength = 16;
constexpr u32 kMbData = 18;
constexpr u32 kMbCompletion = 22;
constexpr u32 kMessageBlockSize = 26;

// The return code an incoming block carries until the module accepts the message; a message
// the security check refuses keeps it.
constexpr u16 kMessageNotAccepted = 0xFFFF;
// What the host tells its transport of a message it could not hand to the module at all (no
// message entry, no memory for the blocks); the module's own code for no memory.
constexpr u16 kMessageNotDelivered = 3;

}  // namespace emu::host
