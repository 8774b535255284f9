// Handing one request message to the module's direct entry as a caller does, for the fuzz
// targets and the corpus program.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rassrd/platform/message_layout.h"

namespace fuzz {

// The largest message a MessageBlock carries: its data length is a u16 and counts the prefix.
constexpr std::size_t kMaxMessage = 65535 - 4;
// What the response buffer holds before the call: a response overwrites its first bytes.
constexpr std::uint8_t kUnanswered = 0xA5;

// Copies the message (at most kMaxMessage bytes) into a private block of exactly its size
// behind the 4-byte prefix, so a read past it is caught, and calls the direct entry with out,
// a tiled buffer of kMaxResponse bytes first filled with kUnanswered. Returns whether a
// response was copied.
bool DirectCall(const std::uint8_t* message, std::size_t size, std::uint8_t* out);

}  // namespace fuzz
