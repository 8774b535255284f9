/*
 * Exercises the current directory kept for each drive and the current drive itself. Directories
 * are set through OsSetCurrentDir and read back through Dir, which asks by drive number, 0 meaning
 * the current drive. The tests step through sequences of calls, so an expected value often depends
 * on the steps before it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "tests/platform/fs_fixture.h"

namespace {

// Drives count from A as 1, so C is 3 and D is 4.
constexpr u32 kDiskC = 3;
constexpr u32 kDiskD = 4;

class FsCurrentDir : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    MakeDir("drives/C/NIR/Logs");
    MakeFile("drives/C/NIR/PUX.DAT");
    MakeDir("drives/D/WORK");
  }
  // The current directory of disk, or "<rc N>" when the query fails.
  static std::string Dir(u32 disk) {
    char buf[kMaxPath];
    u32 len = sizeof buf;
    const ApiRet rc = OsQueryCurrentDir(disk, buf, &len);
    return rc == kNoError ? std::string(buf) : "<rc " + std::to_string(rc) + ">";
  }
};

TEST_F(FsCurrentDir, EachDriveKeepsItsOwnDirectory) {
  EXPECT_EQ(Dir(0), "") << "the root is empty";
  const struct {
    const char* path;
    ApiRet code;
    const char* dirC;  // afterwards
    const char* dirD;
  } steps[] = {
      {"c:\\nir\\logs", kNoError, "NIR\\Logs", ""},  // stored as found on disk
      {"..", kNoError, "NIR", ""},                   // relative to the current directory
      {"D:\\WORK", kNoError, "NIR", "WORK"},         // another drive's, current drive unchanged
      {"\\", kNoError, "", "WORK"},
      {"C:NIR", kNoError, "NIR", "WORK"},
      {"C:\\NIR\\PUX.DAT", kErrorPathNotFound, "NIR", "WORK"},  // a file
      {"C:\\NIR\\NONE", kErrorPathNotFound, "NIR", "WORK"},
      {"C:\\NONE\\X", kErrorPathNotFound, "NIR", "WORK"},
      {"Q:\\", kErrorInvalidDrive, "NIR", "WORK"},
  };
  // State carries over between rows: ".." starts from the NIR\Logs that the first row left and
  // gives NIR. A refused path must leave both drives as they were.
  for (const auto& s : steps) {
    EXPECT_EQ(OsSetCurrentDir(s.path), s.code) << s.path;
    EXPECT_EQ(Dir(kDiskC), s.dirC) << s.path;
    EXPECT_EQ(Dir(kDiskD), s.dirD) << s.path;
    EXPECT_EQ(Dir(0), s.dirC) << "C stays the current drive";
  }
  // 5 would be E, which is not configured, and 27 lies past Z.
  EXPECT_EQ(Dir(5), "<rc " + std::to_string(kErrorInvalidDrive) + ">");
  EXPECT_EQ(Dir(27), "<rc " + std::to_string(kErrorInvalidDrive) + ">");
}

TEST_F(FsCurrentDir, ASmallBufferGetsTheSizeItNeeds) {
  ASSERT_EQ(OsSetCurrentDir("C:\\NIR\\LOGS"), kNoError);
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  // Eight bytes hold the letters of NIR\Logs but not the zero, so the call fails, leaves the
  // buffer alone and sets len to 9, which the second call then passes as its size.
  u32 len = 8;
  EXPECT_EQ(OsQueryCurrentDir(kDiskC, buf, &len), kErrorBufferOverflow);
  EXPECT_EQ(len, 9U) << "\"NIR\\Logs\" and its zero";
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(OsQueryCurrentDir(kDiskC, buf, &len), kNoError);
  EXPECT_STREQ(buf, "NIR\\Logs");
}

TEST_F(FsCurrentDir, TheCurrentDiskMovesOnlyToDefinedDrives) {
  u32 disk = 0;
  u32 map = 0;
  ASSERT_EQ(OsQueryCurrentDisk(&disk, &map), kNoError);
  EXPECT_EQ(disk, kDiskC);
  // Bit 0 stands for A, so C sets bit 2 (4) and D bit 3 (8), 12 together.
  EXPECT_EQ(map, 0b1100U) << "C and D";
  const struct {
    u32 disk;
    ApiRet code;
    u32 after;
  } steps[] = {
      {kDiskD, kNoError, kDiskD},      {5, kErrorInvalidDrive, kDiskD},
      {0, kErrorInvalidDrive, kDiskD}, {27, kErrorInvalidDrive, kDiskD},
      {kDiskC, kNoError, kDiskC},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(OsSetDefaultDisk(s.disk), s.code) << s.disk;
    ASSERT_EQ(OsQueryCurrentDisk(&disk, &map), kNoError);
    EXPECT_EQ(disk, s.after) << s.disk;
  }
  // WORK exists only on D, so the relative path works only if the default drive has really moved;
  // C's own directory stays at the root.
  ASSERT_EQ(OsSetDefaultDisk(kDiskD), kNoError);
  ASSERT_EQ(OsSetCurrentDir("WORK"), kNoError) << "relative to the new current drive";
  EXPECT_EQ(Dir(0), "WORK");
  EXPECT_EQ(Dir(kDiskC), "");
}

}  // namespace
