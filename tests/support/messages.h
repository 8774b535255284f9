// Building request messages and handing them to the module's direct entry, for tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rassrd/platform/types.h"

namespace test {

using Bytes = std::vector<u8>;

// A request: the 10-byte header (type, class 1, correlation, status 0, function, length)
// followed by body; length is the whole message's size.
Bytes Message(u8 type, u16 function, const Bytes& body = {}, u16 correlation = 0x4242);
// Puts the little-endian value or the bytes of text at offset, growing the message.
void Put8(Bytes& m, std::size_t offset, u8 v);
void Put16(Bytes& m, std::size_t offset, u16 v);
void Put32(Bytes& m, std::size_t offset, u32 v);
void PutText(Bytes& m, std::size_t offset, const std::string& text);
u16 Get16(const Bytes& m, std::size_t offset);
u32 Get32(const Bytes& m, std::size_t offset);

struct Reply {
  bool answered = false;  // a response was copied
  Bytes bytes;            // exactly the response's length field of bytes
  bool beyond_untouched;  // the caller's buffer past the response still holds its sentinel
};

// Calls the module's direct entry with the message behind a 4-byte prefix.
Reply Direct(const Bytes& message);

}  // namespace test
