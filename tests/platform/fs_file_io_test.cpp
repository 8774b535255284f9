/*
 * Covers reading, writing and seeking on one six-byte file, F.DAT with "abcdef", rewritten for
 * each test. Open and ReadSome wrap calls that must succeed, while refused calls are made
 * directly. Several tests rely on the file pointer that one call leaves for the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "tests/platform/fs_fixture.h"

namespace {

// Put into an output before a call; finding it there afterwards shows that a refused call wrote
// nothing.
constexpr u32 kUntouched = 0xABCD;

class FsFileIo : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    MakeFile("drives/C/F.DAT", "abcdef");
  }
  // Shares everything, so a reader and a writer can hold F.DAT at once. A failed open marks the
  // test as failed but does not stop it.
  HFile Open(u32 access) {
    HFile h = 0;
    u32 action = 0;
    EXPECT_EQ(OsOpen("C:\\F.DAT", &h, &action, 0, 0, kOpenExistingOpen, access | kShareDenyNone),
              kNoError);
    return h;
  }
  std::string ReadSome(HFile h, u32 len) {
    std::string buf(len, '\0');
    u32 got = kUntouched;
    EXPECT_EQ(OsRead(h, buf.data(), len, &got), kNoError);
    // Cut to what was read: 100 bytes asked of a six-byte file give a string of six.
    buf.resize(got);
    return buf;
  }
};

TEST_F(FsFileIo, SeeksFromEachOriginAndReadsFromThere) {
  const HFile h = Open(kAccessReadOnly);
  const struct {
    i32 distance;
    u32 origin;
    u32 pos;
    const char* then;  // the next two bytes read from there
  } steps[] = {
      {2, kFileBegin, 2, "cd"}, {-1, kFileCurrent, 3, "de"},
      {-2, kFileEnd, 4, "ef"},  {0, kFileEnd, 6, ""},  // at the end a read gives nothing
      {10, kFileEnd, 16, ""},                          // past the end is accepted
      {0, kFileBegin, 0, "ab"},
  };
  // The pointer stands after the bytes read in the step before: the first step reads bytes 2 and 3
  // and ends at 4, so -1 from there gives 3.
  for (const auto& s : steps) {
    u32 pos = kUntouched;
    ASSERT_EQ(OsSetFilePtr(h, s.distance, s.origin, &pos), kNoError) << s.distance;
    EXPECT_EQ(pos, s.pos);
    EXPECT_EQ(ReadSome(h, 2), s.then) << s.distance;
  }
  EXPECT_EQ(OsClose(h), kNoError);
}

TEST_F(FsFileIo, RefusesPositionsOutsideWhatA32BitPointerHolds) {
  const HFile h = Open(kAccessReadOnly);
  const struct {
    i32 distance;
    u32 origin;
    ApiRet code;
  } cases[] = {
      {-1, kFileBegin, kErrorNegativeSeek},
      {-7, kFileEnd, kErrorNegativeSeek},
      {0x7FFFFFFF, kFileBegin, kNoError},
      {0x7FFFFFFF, kFileCurrent, kNoError},       // 0xFFFFFFFE: still a u32
      {2, kFileCurrent, kErrorInvalidParameter},  // one past the largest u32
      {0, 3, kErrorInvalidFunction},              // no such origin
  };
  // Rows build on each other: 0x7FFFFFFF from the start, the same again gives 0xFFFFFFFE, and 2
  // more would be 0x100000000, which no u32 holds. Seven back from the end at 6 would be -1.
  for (const auto& c : cases) {
    u32 pos = kUntouched;
    EXPECT_EQ(OsSetFilePtr(h, c.distance, c.origin, &pos), c.code) << c.distance;
    if (c.code != kNoError) {
      EXPECT_EQ(pos, kUntouched) << c.distance;
    }
  }
  u32 pos = kUntouched;
  EXPECT_EQ(OsSetFilePtr(h, 0, kFileCurrent, &pos), kNoError);
  EXPECT_EQ(pos, 0xFFFFFFFEU) << "a refused move leaves the pointer where it was";
  EXPECT_EQ(OsClose(h), kNoError);
}

TEST_F(FsFileIo, WritesGoStraightToTheFileAndPastTheEndLeaveAHole) {
  const HFile h = Open(kAccessReadWrite);
  u32 pos = 0;
  ASSERT_EQ(OsSetFilePtr(h, 8, kFileBegin, &pos), kNoError);
  u32 written = kUntouched;
  ASSERT_EQ(OsWrite(h, "XY", 2, &written), kNoError);
  EXPECT_EQ(written, 2U);
  // Six old bytes, two zeros for the gap at 6 and 7, and XY make ten. The length is given because
  // the string would otherwise stop at the first zero.
  EXPECT_EQ(Read("drives/C/F.DAT"), std::string("abcdef\0\0XY", 10)) << "seen before close";
  ASSERT_EQ(OsWrite(h, "", 0, &written), kNoError);
  EXPECT_EQ(written, 0U);
  EXPECT_EQ(OsClose(h), kNoError);
}

TEST_F(FsFileIo, AccessModeLimitsReadsAndWrites) {
  char buf[4];
  u32 count = kUntouched;
  const HFile reader = Open(kAccessReadOnly);
  EXPECT_EQ(OsWrite(reader, "x", 1, &count), kErrorAccessDenied);
  EXPECT_EQ(count, kUntouched);
  const HFile writer = Open(kAccessWriteOnly);
  EXPECT_EQ(OsRead(writer, buf, sizeof buf, &count), kErrorAccessDenied);
  EXPECT_EQ(count, kUntouched);
  // A fresh handle starts at 0 and the refused read has not moved it, so only the 'a' changes.
  EXPECT_EQ(OsWrite(writer, "x", 1, &count), kNoError);
  EXPECT_EQ(OsClose(reader), kNoError);
  EXPECT_EQ(OsClose(writer), kNoError);
  EXPECT_EQ(Read("drives/C/F.DAT"), "xbcdef");
}

TEST_F(FsFileIo, ReadsAsMuchAsThereIs) {
  const HFile h = Open(kAccessReadOnly);
  EXPECT_EQ(ReadSome(h, 100), "abcdef");
  // The pointer is at the end now; reading there is no error and gives 0 bytes.
  EXPECT_EQ(ReadSome(h, 100), "");
  EXPECT_EQ(OsClose(h), kNoError);
}

}  // namespace
