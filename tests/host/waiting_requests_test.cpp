// Which messages the host takes for requests that may wait, read from their bytes alone.
#include "emu/host/waiting_requests.h"
#include "rassrd/platform/bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/srd_requester.h"

namespace {

// Four zero bytes go in front, so byte n of the message lands at n + 4; the sizes in the
// short-buffer test count this prefix too.
std::vector<u8> Buffer(const std::string& message) {
  std::vector<u8> b(4 + message.size(), 0);
  std::copy(message.begin(), message.end(), b.begin() + 4);
  return b;
}

// The index comes first in the body and the name follows with no zero added; a caller that wants
// the terminator passes a length that counts it, as 10 for the nine letters of "Error Log".
std::string Chunk(std::uint16_t index, const std::string& name, std::uint16_t function = 7) {
  std::string body;
  AppendU16(&body, index);
  body += name;
  return test::srd::Message(3, 1, 0x4242, function, body);
}

TEST(WaitingRequestsTest, ChunkZeroStationQueryAndBuildMayWaitOthersDoNot) {
  struct Case {
    const char* name;
    std::string message;
    bool may_wait;
  };
  // Indexes 1 and 256 each have one zero byte, so a check of only half the index would let one of
  // them through. The class 2 rows repeat an accepted type and function, so only the class can
  // refuse them.
  const Case cases[] = {
      {"chunk 0 of Error Log", Chunk(0, std::string("Error Log", 10)), true},
      {"chunk 0 of a file, copied whole", Chunk(0, std::string("C:\\NIR\\PUX.DAT", 15)), true},
      {"chunk 0 whatever its function", Chunk(0, "Error Log", 2), true},
      {"chunk 0 cut after its index", Chunk(0, ""), true},
      {"a later chunk", Chunk(1, std::string("Error Log", 10)), false},
      {"chunk 256", Chunk(256, ""), false},
      {"station query", test::srd::Message(5, 1, 1, 2), true},
      {"transfer-file build", test::srd::Message(6, 1, 1, 2, std::string(70, 'x')), true},
      {"settings query", test::srd::Message(5, 1, 1, 1), false},
      {"settings change", test::srd::Message(1, 1, 1, 1, std::string(200, '\0')), false},
      {"file list", test::srd::Message(5, 1, 1, 7), false},
      {"state list", test::srd::Message(5, 1, 1, 5), false},
      {"a response fed back", test::srd::Message(5, 2, 1, 2), false},
      {"chunk 0 of class 2", test::srd::Message(3, 2, 1, 7, std::string(12, '\0')), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(emu::host::MayWait(Buffer(c.message)), c.may_wait) << c.name;
  }
}

TEST(WaitingRequestsTest, ShortBuffersReadAsZerosPastTheirEnd) {
  EXPECT_FALSE(emu::host::MayWait({}));
  const std::vector<u8> full = Buffer(Chunk(0, "Error Log"));
  // Type and class there, the rest cut: the chunk index reads as 0.
  for (std::size_t n = 0; n <= full.size(); ++n) {
    // Four prefix bytes plus type and class make 6: at 5 the class reads as 0, not 1, and the
    // answer is no.
    const std::vector<u8> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(emu::host::MayWait(cut), n >= 6) << n << " bytes";
  }
}

}  // namespace
