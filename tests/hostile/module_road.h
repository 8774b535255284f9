// The request handler as the station's programs load it: PUXRSSRD.so of the build, working
// with the real stand-ins of the suite, and one request handed to its direct entry. The
// message lies in a private block of exactly its size, so a read past it is caught under
// AddressSanitizer, and the response buffer holds exactly the largest response.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/support/entry_call.h"

namespace test {

// Hands message (Message header first) to the direct entry behind a 4-byte prefix; the
// MessageBlock's data length is 4 + the message's size. Loads the module on first use and
// fails the test when it cannot.
Reply ModuleDirect(const std::vector<std::uint8_t>& message);
// The same with a data length of its own, which may be shorter than the prefix.
Reply ModuleDirectWithLength(const std::vector<std::uint8_t>& message, std::uint16_t data_length);

}  // namespace test
