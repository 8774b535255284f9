// The byte helpers every part reads and writes fields with: fields that run past the end of
// their bytes, and a reader that must not move when a read fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rassrd/platform/byte_reader.h"
#include "rassrd/platform/bytes.h"

namespace {

const std::vector<u8> kBytes = {0x01, 0x02, 0x03, 0x04, 0x05};

TEST(BytesTest, FieldsAtAnOffsetReadMissingBytesAsZero) {
  struct Case {
    std::size_t at;
    u16 word;
    u32 dword;
  };
  const Case cases[] = {
      {0, 0x0201, 0x04030201},    {1, 0x0302, 0x05040302},
      {3, 0x0504, 0x00000504},  // the last byte of a u16, half of a u32
      {4, 0x0005, 0x00000005},    {5, 0x0000, 0x00000000},
      {1000, 0x0000, 0x00000000},
  };
  const std::string text(kBytes.begin(), kBytes.end());
  for (const Case& c : cases) {
    EXPECT_EQ(U16At(kBytes, c.at), c.word) << c.at;
    EXPECT_EQ(U32At(kBytes, c.at), c.dword) << c.at;
    EXPECT_EQ(U16At(text, c.at), c.word) << c.at;
    EXPECT_EQ(U32At(text, c.at), c.dword) << c.at;
  }
}

TEST(BytesTest, WritersPutTheLowByteFirst) {
  std::string s;
  AppendU16(&s, 0xA1B2);
  AppendU32(&s, 0x01020304);
  EXPECT_EQ(s, std::string("\xB2\xA1\x04\x03\x02\x01", 6));
  PutU16At(&s, 1, 0xFFEE);
  PutU32At(&s, 2, 0xCAFEBABE);
  EXPECT_EQ(s, std::string("\xB2\xEE\xBE\xBA\xFE\xCA", 6));
}

TEST(ByteReaderTest, AReadPastTheEndFailsAndLeavesAllAsItWas) {
  ByteReader in(kBytes);
  u8 b = 0;
  u16 w = 0;
  u32 d = 0;
  ASSERT_TRUE(in.ReadU8(&b));
  EXPECT_EQ(b, 0x01);
  ASSERT_TRUE(in.ReadU16(&w));
  EXPECT_EQ(w, 0x0302);
  EXPECT_FALSE(in.ReadU32(&d));  // two bytes are left
  EXPECT_EQ(d, 0u);
  EXPECT_FALSE(in.Skip(3));
  std::span<const u8> piece;
  EXPECT_FALSE(in.Read(3, &piece));
  EXPECT_TRUE(piece.empty());
  EXPECT_EQ(in.remaining(), 2u);
  ASSERT_TRUE(in.ReadU16(&w));  // what was left is read whole after the failures
  EXPECT_EQ(w, 0x0504);
  EXPECT_FALSE(in.ReadU8(&b));
  EXPECT_EQ(b, 0x01);
  EXPECT_EQ(in.remaining(), 0u);
}

}  // namespace
