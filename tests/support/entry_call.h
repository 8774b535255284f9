// Handing a request message (tests/support/message_bytes.h) to one of the module's message
// entries as a caller does: the message behind a 4-byte prefix in a private block, a
// MessageBlock naming it, and a response buffer of its own, filled first so that what the
// module wrote can be told from what it left.
#pragma once

#include <cstddef>

#include "rassrd/platform/types.h"
#include "tests/support/message_bytes.h"

namespace test {

struct Reply {
  bool answered = false;         // a response was copied
  Bytes bytes;                   // as many as the response's length field says
  bool beyond_untouched = true;  // the buffer past the response still holds its fill
};

using MessageEntry = void (*)(FarPtr block, FarPtr out);

struct EntryCall {
  u16 data_length;       // the MessageBlock's data length: 4 + the message's size from a caller
  Bytes tail;            // bytes behind the message in its block
  std::size_t out_size;  // the response buffer's size
};

Reply CallEntry(MessageEntry entry, const Bytes& message, const EntryCall& call);

}  // namespace test
