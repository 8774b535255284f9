/*
 * Checks which opens OsOpen allows, what it does to the file, and what it reports. The tests call
 * it with OS/2 paths and compare the code, the handle, the action and the host file afterwards.
 * Refused opens are checked for side effects too: the handle keeps its start value and the file
 * its contents. The last test runs one table of paths over two drive roots, one of them a link, to
 * show that links and special files end the same way on both.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "tests/platform/fs_fixture.h"

namespace {

// Start values for the outputs; a refused open must leave them there.
constexpr HFile kNoHandle = 0xDEAD;
constexpr u32 kNoAction = 0xBEEF;
constexpr u32 kReadWriteExclusive = kAccessReadWrite | kShareDenyReadWrite;

class FsOpen : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    MakeDir("drives/C/NIR");
  }
};

// One open of F.DAT with the file's state before and after. action is compared only when code is
// kNoError, and after only when existsAfter is set. A file that exists before holds "hello".
struct OpenCase {
  const char* what;
  bool existsBefore;
  u32 size;
  u32 flags;
  u32 mode;
  ApiRet code;
  u32 action;
  bool existsAfter;
  std::string after;  // contents afterwards
};

TEST_F(FsOpen, FlagsDecideWhatHappensToExistingAndNewFiles) {
  // The size applies only when a file is created or replaced: with 9 for an existing file opened
  // as it is, the five bytes of "hello" stay, while replacing with 3 leaves three zeros. Rows with
  // flags or modes that are not accepted must be refused before the file is touched.
  const OpenCase cases[] = {
      {"create a new file with its initial size", false, 5, kOpenNewCreate, kReadWriteExclusive, 0,
       kActionCreated, true, std::string(5, '\0')},
      {"no file and no create", false, 0, kOpenExistingOpen, kReadWriteExclusive, kErrorOpenFailed,
       0, false, ""},
      {"open an existing file as it is", true, 9, kOpenExistingOpen | kOpenNewCreate,
       kReadWriteExclusive, 0, kActionExisted, true, "hello"},
      {"replace empties it", true, 0, kOpenExistingReplace, kReadWriteExclusive, 0, kActionReplaced,
       true, ""},
      {"replace gives the initial size", true, 3, kOpenExistingReplace | kOpenNewCreate,
       kReadWriteExclusive, 0, kActionReplaced, true, std::string(3, '\0')},
      {"create only, the file exists", true, 0, kOpenNewCreate, kReadWriteExclusive,
       kErrorOpenFailed, 0, true, "hello"},
      {"replace a file opened for reading only", true, 0, kOpenExistingReplace,
       kAccessReadOnly | kShareDenyNone, 0, kActionReplaced, true, ""},
      {"no such existing action", true, 0, 0x0003, kReadWriteExclusive, kErrorInvalidParameter, 0,
       true, "hello"},
      {"no such new action", false, 0, 0x0020, kReadWriteExclusive, kErrorInvalidParameter, 0,
       false, ""},
      {"no such access", true, 0, kOpenExistingOpen, 0x0003 | kShareDenyNone, kErrorInvalidAccess,
       0, true, "hello"},
      {"no sharing given", true, 0, kOpenExistingOpen, kAccessReadOnly, kErrorInvalidParameter, 0,
       true, "hello"},
      {"a reserved mode bit", true, 0, kOpenExistingOpen, kAccessReadOnly | kShareDenyNone | 0x8,
       kErrorInvalidParameter, 0, true, "hello"},
      {"a whole drive as one file", true, 0, kOpenExistingOpen,
       kAccessReadOnly | kShareDenyNone | 0x8000, kErrorNotSupported, 0, true, "hello"},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string rel = "drives/C/NIR/F.DAT";
    // The rows share one path, so the file of the row before goes first; remove simply returns
    // false when there is none.
    std::filesystem::remove(Host(rel));
    if (c.existsBefore) MakeFile(rel, "hello");
    HFile h = kNoHandle;
    u32 action = kNoAction;
    // A wrong code stops the whole table here, as the branches below rely on it to know whether h
    // is open.
    ASSERT_EQ(OsOpen("C:\\NIR\\F.DAT", &h, &action, c.size, kAttrNormal, c.flags, c.mode), c.code);
    if (c.code == kNoError) {
      EXPECT_EQ(action, c.action);
      EXPECT_EQ(OsClose(h), kNoError);
    } else {
      EXPECT_EQ(h, kNoHandle);
      EXPECT_EQ(action, kNoAction);
    }
    EXPECT_EQ(Exists(rel), c.existsAfter);
    if (c.existsAfter) {
      EXPECT_EQ(Read(rel), c.after);
    }
  }
}

TEST_F(FsOpen, RefusesWhatCannotBeOpened) {
  MakeFile("drives/C/NIR/RO.DAT", "x");
  MakeReadOnly("drives/C/NIR/RO.DAT");
  const struct {
    const char* name;
    u32 flags;
    u32 mode;
    ApiRet code;
  } cases[] = {
      {"C:\\NIR", kOpenExistingOpen, kAccessReadOnly | kShareDenyNone, kErrorAccessDenied},
      {"C:\\NIR\\RO.DAT", kOpenExistingOpen, kAccessWriteOnly | kShareDenyNone, kErrorAccessDenied},
      {"C:\\NIR\\RO.DAT", kOpenExistingReplace, kAccessReadWrite | kShareDenyNone,
       kErrorAccessDenied},
      {"C:\\NONE\\F.DAT", kOpenNewCreate, kAccessReadWrite | kShareDenyNone, kErrorPathNotFound},
      {"Q:\\F.DAT", kOpenNewCreate, kAccessReadWrite | kShareDenyNone, kErrorInvalidDrive},
      {"C:\\NIR\\F?.DAT", kOpenNewCreate, kAccessReadWrite | kShareDenyNone, kErrorInvalidName},
  };
  // A replace of RO.DAT is among these rows, so its contents are read again after the loop to show
  // that it was refused before being emptied.
  for (const auto& c : cases) {
    HFile h = kNoHandle;
    u32 action = kNoAction;
    EXPECT_EQ(OsOpen(c.name, &h, &action, 0, kAttrNormal, c.flags, c.mode), c.code) << c.name;
    EXPECT_EQ(h, kNoHandle);
  }
  EXPECT_EQ(Read("drives/C/NIR/RO.DAT"), "x");
  HFile h = kNoHandle;
  u32 action = kNoAction;
  ASSERT_EQ(OsOpen("C:\\NIR\\RO.DAT", &h, &action, 0, kAttrNormal, kOpenExistingOpen,
                   kAccessReadOnly | kShareDenyNone),
            kNoError)
      << "a read-only file opens for reading";
  EXPECT_EQ(OsClose(h), kNoError);
}

TEST_F(FsOpen, CreatedFileGetsTheReadOnlyAttributeAndTheNameAsGiven) {
  HFile h = kNoHandle;
  u32 action = kNoAction;
  // NIR is found without regard to case, but the new name is kept as written, New.Dat, and the
  // host calls below look it up in that spelling.
  ASSERT_EQ(OsOpen("c:\\nir\\New.Dat", &h, &action, 0, kAttrReadOnly, kOpenNewCreate,
                   kReadWriteExclusive),
            kNoError);
  u32 written = 0;
  EXPECT_EQ(OsWrite(h, "ab", 2, &written), kNoError) << "the creating open may still write";
  EXPECT_EQ(OsClose(h), kNoError);
  struct stat st;
  ASSERT_EQ(::stat(Host("drives/C/NIR/New.Dat").c_str(), &st), 0);
  // 0222 picks the write bits of owner, group and others; all three must be clear.
  EXPECT_EQ(st.st_mode & 0222, 0U);
  EXPECT_EQ(Read("drives/C/NIR/New.Dat"), "ab");
}

TEST_F(FsOpen, ClosedHandlesAreInvalidAndNumbersAreReused) {
  MakeFile("drives/C/NIR/F.DAT", "abc");
  HFile first = kNoHandle;
  u32 action = kNoAction;
  ASSERT_EQ(OsOpen("C:\\NIR\\F.DAT", &first, &action, 0, 0, kOpenExistingOpen,
                   kAccessReadOnly | kShareDenyNone),
            kNoError);
  EXPECT_EQ(OsClose(first), kNoError);
  EXPECT_EQ(OsClose(first), kErrorInvalidHandle);
  char buf[4];
  // 7 is no possible result of reading a four-byte buffer, so finding it afterwards shows that the
  // refused read left got alone.
  u32 got = 7;
  EXPECT_EQ(OsRead(first, buf, sizeof buf, &got), kErrorInvalidHandle);
  EXPECT_EQ(got, 7U);
  HFile second = kNoHandle;
  ASSERT_EQ(OsOpen("C:\\NIR\\F.DAT", &second, &action, 0, 0, kOpenExistingOpen,
                   kAccessReadOnly | kShareDenyNone),
            kNoError);
  // The number freed by the close is given out again, so a stale copy of it would now reach the
  // newly opened file.
  EXPECT_EQ(second, first);
  EXPECT_EQ(OsClose(second), kNoError);
}

// Opens for reading only take a shorter road when every name is exact and no link is on the
// way; each kind of path must still end as the full lookup decides, also for a drive folder
// that is itself reached through a link.
TEST_F(FsOpen, ReadingOpensEndAsTheLookupDecides) {
  MakeFile("drives/C/NIR/F.DAT", "data");
  MakeDir("outside");
  MakeFile("outside/SECRET", "secret");
  // INLINK and FLINK stay on the drive and open like ordinary names; OUT leads to a folder outside
  // it, so SECRET is refused although the host could read it.
  ASSERT_EQ(symlink("NIR", Host("drives/C/INLINK").c_str()), 0);
  ASSERT_EQ(symlink("F.DAT", Host("drives/C/NIR/FLINK").c_str()), 0);
  ASSERT_EQ(symlink(Host("outside").c_str(), Host("drives/C/OUT").c_str()), 0);
  // A plain open of a FIFO for reading waits until someone opens it for writing, so PIPE has to be
  // refused without getting stuck there.
  ASSERT_EQ(mkfifo(Host("drives/C/NIR/PIPE").c_str(), 0600), 0);
  // linked-c is a second way to drives/C, used below as the drive's root: the root itself may be a
  // link, though links beneath it may not lead outside.
  ASSERT_EQ(symlink(Host("drives/C").c_str(), Host("linked-c").c_str()), 0);
  // A missing file in a folder that exists gives kErrorOpenFailed, while X below F.DAT gives
  // kErrorPathNotFound, as F.DAT is no folder.
  const struct {
    const char* name;
    ApiRet code;
    const char* contents;
  } cases[] = {
      {"C:\\NIR\\F.DAT", kNoError, "data"},          {"c:\\nir\\f.dat", kNoError, "data"},
      {"C:\\INLINK\\F.DAT", kNoError, "data"},       {"C:\\NIR\\FLINK", kNoError, "data"},
      {"C:\\OUT\\SECRET", kErrorAccessDenied, ""},   {"C:\\NIR\\PIPE", kErrorAccessDenied, ""},
      {"C:\\NIR", kErrorAccessDenied, ""},           {"C:\\NIR\\NONE.DAT", kErrorOpenFailed, ""},
      {"C:\\NIR\\F.DAT\\X", kErrorPathNotFound, ""},
  };
  // Both roots show the same tree, so the table must give the same results on each. Configuring
  // the drives again inside the test replaces the set from SetUp, and TearDown clears whichever
  // came last.
  for (const char* root : {"drives/C", "linked-c"}) {
    emu::DrivesConfigure({{'C', Host(root)}}, 'C');
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " on " + root);
      HFile h = kNoHandle;
      u32 action = kNoAction;
      ASSERT_EQ(
          OsOpen(c.name, &h, &action, 0, 0, kOpenExistingOpen, kAccessReadOnly | kShareDenyWrite),
          c.code);
      // No handle was given out, so there is nothing to read or close.
      if (c.code != kNoError) {
        EXPECT_EQ(h, kNoHandle);
        continue;
      }
      EXPECT_EQ(action, kActionExisted);
      char buf[16] = {};
      u32 got = 0;
      EXPECT_EQ(OsRead(h, buf, sizeof buf, &got), kNoError);
      EXPECT_EQ(std::string(buf, got), c.contents);
      EXPECT_EQ(OsClose(h), kNoError);
    }
  }
}

}  // namespace
