// Small reads of a read-only handle that denies writers come from a block read ahead; what
// they return and where the file pointer stands must be exactly what unbuffered reads give.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "tests/platform/fs_fixture.h"

namespace {

// Larger than one block read ahead, and not a multiple of it, so reads cross its edges.
constexpr u32 kFileSize = 150000;

std::string Pattern() {
  std::string s(kFileSize, '\0');
  for (u32 i = 0; i < kFileSize; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

class FsReadAhead : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    MakeFile("drives/C/BIG.DAT", content_);
  }
  HFile Open(u32 share) {
    HFile h = 0;
    u32 action = 0;
    EXPECT_EQ(OsOpen("C:\\BIG.DAT", &h, &action, 0, 0, kOpenExistingOpen, kAccessReadOnly | share),
              kNoError);
    return h;
  }
  std::string ReadSome(HFile h, u32 len) {
    std::string buf(len, '\0');
    u32 got = 0;
    EXPECT_EQ(OsRead(h, buf.data(), len, &got), kNoError);
    buf.resize(got);
    return buf;
  }
  u32 Seek(HFile h, i32 distance, u32 origin) {
    u32 pos = 0;
    EXPECT_EQ(OsSetFilePtr(h, distance, origin, &pos), kNoError);
    return pos;
  }

  const std::string content_ = Pattern();
};

// Each step reads or moves and says where the handle must then stand.
struct Step {
  const char* what;
  u32 read;  // bytes to read, or 0 for a move
  i32 distance;
  u32 origin;
};

TEST_F(FsReadAhead, ReadsAndMovesGiveWhatTheFileHolds) {
  const Step steps[] = {
      {"small reads across a block's edge", 1024, 0, 0},
      {"", 1000, 0, 0},
      {"current position after small reads", 0, 0, kFileCurrent},
      {"back into what was read ahead", 0, -500, kFileCurrent},
      {"", 700, 0, 0},
      {"a read too large to read ahead, part served from the block", 40000, 0, 0},
      {"", 1024, 0, 0},
      {"forward from the start", 0, 65530, kFileBegin},
      {"", 12, 0, 0},
      {"to a chunk's start", 0, 31232, kFileBegin},
      {"a large read straight after a move", 31232, 0, 0},
      {"current position after it", 0, 0, kFileCurrent},
      {"a small read from there", 100, 0, 0},
      {"near the end", 0, -100, kFileEnd},
      {"a small read that the end cuts short", 1024, 0, 0},
      {"nothing at the end", 1024, 0, 0},
  };
  for (const u32 share : {kShareDenyWrite, kShareDenyReadWrite, kShareDenyNone}) {
    const HFile h = Open(share);
    std::size_t at = 0;
    for (const Step& s : steps) {
      SCOPED_TRACE(std::string(s.what) + ", share " + std::to_string(share));
      if (s.read > 0) {
        EXPECT_EQ(ReadSome(h, s.read), content_.substr(at, s.read));
        at = std::min<std::size_t>(content_.size(), at + s.read);
        continue;
      }
      const std::size_t base = s.origin == kFileBegin     ? 0
                               : s.origin == kFileCurrent ? at
                                                          : content_.size();
      at = static_cast<std::size_t>(static_cast<long>(base) + s.distance);
      EXPECT_EQ(Seek(h, s.distance, s.origin), at);
    }
    EXPECT_EQ(OsClose(h), kNoError);
  }
}

TEST_F(FsReadAhead, AFailedMoveKeepsThePosition) {
  const HFile h = Open(kShareDenyWrite);
  EXPECT_EQ(ReadSome(h, 10), content_.substr(0, 10));
  u32 pos = 0;
  EXPECT_EQ(OsSetFilePtr(h, -20, kFileCurrent, &pos), kErrorNegativeSeek);
  EXPECT_EQ(ReadSome(h, 10), content_.substr(10, 10));
  EXPECT_EQ(Seek(h, 0, kFileCurrent), 20U);
  EXPECT_EQ(OsClose(h), kNoError);
}

}  // namespace
