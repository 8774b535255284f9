// Handing a request message to the module's direct entry, for the tests that link the module in.
#pragma once

#include "tests/support/entry_call.h"

namespace test {

// Calls the module's direct entry with the message behind a 4-byte prefix and one byte more,
// and a response buffer 64 bytes larger than the largest response.
Reply Direct(const Bytes& message);

}  // namespace test
