#include <gtest/gtest.h>

#include <vector>

#include "emu/os/country.h"
#include "rassrd/platform/os_country.h"
#include "rassrd/platform/os_errors.h"

namespace {

TEST(DbcsRanges, FollowTheCodePage) {
  struct Case {
    u16 codepage;
    std::vector<u8> ranges;  // pairs, then the end pair
  } cases[] = {
      {932, {0x81, 0x9F, 0xE0, 0xFC, 0, 0}},  // Japanese Shift-JIS
      {936, {0x81, 0xFE, 0, 0}},              // simplified Chinese
      {949, {0x81, 0xFE, 0, 0}},              // Korean
      {950, {0x81, 0xFE, 0, 0}},              // traditional Chinese
      {437, {0, 0}},                          // single-byte: the end pair alone
      {850, {0, 0}},
  };
  for (const Case& c : cases) {
    emu::CountryConfigure(c.codepage);
    std::vector<u8> buf(16, 0xEE);
    ASSERT_EQ(OsQueryDbcsEnv(16, 0, 0, buf.data()), kNoError) << c.codepage;
    EXPECT_EQ(std::vector<u8>(buf.begin(), buf.begin() + static_cast<long>(c.ranges.size())),
              c.ranges)
        << c.codepage;
    std::vector<u8> asked(16, 0xEE);
    emu::CountryConfigure(437);
    ASSERT_EQ(OsQueryDbcsEnv(16, 0, c.codepage, asked.data()), kNoError);
    EXPECT_EQ(asked, buf) << "a code page asked for by number";
  }
  u8 small[2];
  emu::CountryConfigure(932);
  EXPECT_EQ(OsQueryDbcsEnv(2, 0, 0, small), kErrorBufferOverflow);
  emu::CountryConfigure(437);
}

}  // namespace
