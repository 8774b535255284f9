// Handing a request message (tests/support/message_bytes.h) to the module's direct entry, for
// the tests that link the module in.
#pragma once

#include "tests/support/message_bytes.h"

namespace test {

struct Reply {
  bool answered = false;  // a response was copied
  Bytes bytes;            // exactly the response's length field of bytes
  bool beyond_untouched;  // the caller's buffer past the response still holds its sentinel
};

// Calls the module's direct entry with the message behind a 4-byte prefix.
Reply Direct(const Bytes& message);

}  // namespace test
