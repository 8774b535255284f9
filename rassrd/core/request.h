// A request as it arrived: its bytes and how many there are. Every read of a request goes
// through these helpers, which know where the message ends: bytes past the end read as zero,
// and a string ends at its first zero byte, at the end of its field or at the end of the
// message, whichever comes first.
#pragma once

#include "rassrd/platform/bytes.h"
#include "rassrd/platform/types.h"

struct Request {
  const u8* bytes;  // the Message header first; tiled memory
  u32 length;       // bytes that arrived
};

// Inline: every request reads its header through them several times.
inline u8 RequestU8(const Request& r, u32 offset) { return U8At({r.bytes, r.length}, offset); }
inline u16 RequestU16(const Request& r, u32 offset) { return U16At({r.bytes, r.length}, offset); }
inline u32 RequestU32(const Request& r, u32 offset) { return U32At({r.bytes, r.length}, offset); }
// Copies the field of fieldSize bytes at offset into out (room for fieldSize bytes), as the
// field reads: the bytes that arrived, zeros past the end of the message.
void RequestField(const Request& r, u32 offset, u32 fieldSize, u8* out);
// Length of the string at offset within a field of fieldSize bytes (fieldSize 0: up to the
// end of the message).
u32 RequestStringLength(const Request& r, u32 offset, u32 fieldSize);
