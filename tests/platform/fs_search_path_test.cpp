/*
 * Checks how OsSearchPath walks a semicolon-separated folder list, taken from an environment
 * variable or passed directly, and reports the full path of the first file that matches. The
 * fixture lays out files on two drives and configures two variables over them. Searches go through
 * one helper that marks the shared result buffer beforehand, so a test can tell a written path
 * from an untouched buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "emu/os/drives.h"
#include "emu/os/environment.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "tests/platform/fs_fixture.h"

namespace {

constexpr u32 kFromVariable = kSearchEnvironment | kSearchIgnoreNetErrors;

class FsSearchPath : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    MakeDir("drives/C/BIN");
    MakeDir("drives/C/OS2/SYSLOG.DIR");
    MakeFile("drives/C/OS2/SysLog.exe");
    MakeFile("drives/D/LOG0001.DAT");
    MakeDir("drives/C/BIN/LOG0001.DAT");  // a folder is never a match
    emu::EnvConfigure(
        {{"PATH", "C:\\BIN;C:\\OS2"}, {"dpath", ";;Q:\\X;C:\\NONE;C:\\BIN;d:\\;C:\\OS2"}});
  }
  ApiRet Search(u32 flags, const char* pathOrVar, const char* file, u32 len = 256) {
    // Refilled on each call so that no result of an earlier search can satisfy a later check; a
    // failed search must leave the '#' in place.
    std::memset(buf_, '#', sizeof buf_);
    return OsSearchPath(flags, pathOrVar, file, buf_, len);
  }
  char buf_[300];
};

TEST_F(FsSearchPath, FindsTheFirstFolderThatHoldsTheFile) {
  const struct {
    u32 flags;
    const char* pathOrVar;
    const char* file;
    ApiRet code;
    const char* found;
  } cases[] = {
      // Found in the second folder, named as on disk.
      {kFromVariable, "PATH", "SYSLOG.EXE", kNoError, "C:\\OS2\\SysLog.exe"},
      // Variable names ignore case; empty, undefined and missing entries are passed over,
      // and so is a folder with the file's name.
      {kFromVariable, "DPATH", "log0001.dat", kNoError, "D:\\LOG0001.DAT"},
      // The list itself instead of a variable.
      {0, "C:\\BIN;C:\\OS2", "syslog.exe", kNoError, "C:\\OS2\\SysLog.exe"},
      {kFromVariable, "PATH", "NONE.EXE", kErrorFileNotFound, nullptr},
      {kFromVariable, "PATH", "SYSLOG.DIR", kErrorFileNotFound, nullptr},
      {kFromVariable, "PATH", "", kErrorFileNotFound, nullptr},
      {kFromVariable, "NOSUCHVAR", "SYSLOG.EXE", kErrorEnvvarNotFound, nullptr},
      {0x0100, "PATH", "SYSLOG.EXE", kErrorInvalidParameter, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pathOrVar) + " " + c.file);
    ASSERT_EQ(Search(c.flags, c.pathOrVar, c.file), c.code);
    if (c.found != nullptr) {
      EXPECT_STREQ(buf_, c.found);
    } else {
      EXPECT_EQ(buf_[0], '#');
    }
  }
}

TEST_F(FsSearchPath, SearchesTheCurrentDirectoryFirstOnlyWhenAsked) {
  MakeDir("drives/C/HOME");
  MakeFile("drives/C/HOME/SYSLOG.EXE");
  ASSERT_TRUE(emu::DriveSetDir('C', "HOME"));
  ASSERT_EQ(Search(kFromVariable | kSearchCurrentDirectory, "PATH", "SYSLOG.EXE"), kNoError);
  EXPECT_STREQ(buf_, "C:\\HOME\\SYSLOG.EXE");
  // The same search without the flag must skip C:\HOME, although it is still the current directory
  // and holds a match.
  ASSERT_EQ(Search(kFromVariable, "PATH", "SYSLOG.EXE"), kNoError);
  EXPECT_STREQ(buf_, "C:\\OS2\\SysLog.exe");
}

TEST_F(FsSearchPath, NeedsRoomForThePathAndItsZero) {
  const std::string found = "C:\\OS2\\SysLog.exe";
  // The path has 17 characters, so 18 bytes are just enough with the closing zero and 17 must be
  // refused without writing.
  const u32 exact = static_cast<u32>(found.size() + 1);
  EXPECT_EQ(Search(kFromVariable, "PATH", "SYSLOG.EXE", exact - 1), kErrorBufferOverflow);
  EXPECT_EQ(buf_[0], '#');
  ASSERT_EQ(Search(kFromVariable, "PATH", "SYSLOG.EXE", exact), kNoError);
  EXPECT_EQ(buf_, found);
}

}  // namespace
