/*
 * Checks how OsCopy and OsDelete treat existing targets, attributes, folders and open files on two
 * drives that are really host folders. Each test starts from a tree that SetUp builds on top of
 * the one FsTest makes, acts through OS/2 paths such as D:\WORK\OLD.DAT, and then looks at the
 * host folder directly, so codes are checked together with the bytes and names on disk. The
 * sharing tests hold a handle from OsOpen across the call and close it afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "tests/platform/fs_fixture.h"

namespace {

class FsCopyDelete : public FsTest {
 protected:
  // FsTest::SetUp has to run first, as it sets the base folder that MakeDir and MakeFile build on.
  // The source is 300000 bytes of 's' and the target three bytes, so the contents alone tell which
  // one a file holds.
  void SetUp() override {
    FsTest::SetUp();
    MakeDir("drives/C/NIR");
    MakeDir("drives/D/WORK");
    MakeFile("drives/C/NIR/SRC.DAT", std::string(300000, 's'));
    MakeFile("drives/D/WORK/OLD.DAT", "old");
  }
  // The names in a folder, to show that no temporary file is left behind.
  std::set<std::string> Names(const std::string& rel) const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Host(rel))) {
      names.insert(e.path().filename().string());
    }
    return names;
  }
};

TEST_F(FsCopyDelete, CopiesToANewOrReplacedTargetOnly) {
  const std::string src(300000, 's');
  const struct {
    const char* what;
    const char* target;
    u32 option;
    ApiRet code;
    const char* rel;  // where the target lies
    std::string after;
  } cases[] = {
      {"a new target", "D:\\WORK\\NEW.DAT", 0, kNoError, "drives/D/WORK/NEW.DAT", src},
      {"an existing target without replace", "D:\\WORK\\OLD.DAT", 0, kErrorAccessDenied,
       "drives/D/WORK/OLD.DAT", "old"},
      {"an existing target, replaced", "d:\\work\\old.dat", kCopyReplace, kNoError,
       "drives/D/WORK/OLD.DAT", src},
      {"an option this platform does not know", "D:\\WORK\\OLD.DAT", 0x0100, kErrorInvalidParameter,
       "drives/D/WORK/OLD.DAT", "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one folder, so both targets are put back first; otherwise the OLD.DAT
    // replaced by the third row would still hold the source's bytes in the fourth.
    MakeFile("drives/D/WORK/OLD.DAT", "old");
    std::filesystem::remove(Host("drives/D/WORK/NEW.DAT"));
    EXPECT_EQ(OsCopy("C:\\NIR\\SRC.DAT", c.target, c.option), c.code);
    EXPECT_EQ(Read(c.rel), c.after);
    // NEW.DAT exists only after the row that succeeds with option 0. The replacing row succeeds
    // too, but into OLD.DAT, and a refused row must leave OLD.DAT alone in the folder.
    const std::set<std::string> expected = c.code == kNoError && c.option == 0
                                               ? std::set<std::string>{"NEW.DAT", "OLD.DAT"}
                                               : std::set<std::string>{"OLD.DAT"};
    EXPECT_EQ(Names("drives/D/WORK"), expected);
  }
}

TEST_F(FsCopyDelete, TheCopyKeepsTheSourcesWriteTime) {
  // utimensat takes the access time first and the modification time second, so the copy must show
  // 1200000000; 1000000000 would be the wrong one carried over.
  const struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, Host("drives/C/NIR/SRC.DAT").c_str(), times, 0), 0);
  ASSERT_EQ(OsCopy("C:\\NIR\\SRC.DAT", "C:\\NIR\\COPY.DAT", 0), kNoError);
  struct stat st;
  ASSERT_EQ(stat(Host("drives/C/NIR/COPY.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
}

TEST_F(FsCopyDelete, RefusesCopiesThatCannotBeMade) {
  MakeFile("drives/D/WORK/RO.DAT", "ro");
  MakeReadOnly("drives/D/WORK/RO.DAT");
  const struct {
    const char* source;
    const char* target;
    ApiRet code;
  } cases[] = {
      {"C:\\NIR", "D:\\WORK\\NEW.DAT", kErrorAccessDenied},  // a folder as source
      {"C:\\NIR\\NONE.DAT", "D:\\WORK\\NEW.DAT", kErrorFileNotFound},
      {"C:\\NONE\\SRC.DAT", "D:\\WORK\\NEW.DAT", kErrorPathNotFound},
      {"C:\\NIR\\SRC.DAT", "D:\\NONE\\NEW.DAT", kErrorPathNotFound},
      {"C:\\NIR\\SRC.DAT", "D:\\WORK", kErrorAccessDenied},          // a folder as target
      {"C:\\NIR\\SRC.DAT", "D:\\WORK\\RO.DAT", kErrorAccessDenied},  // a read-only target
      {"C:\\NIR\\SRC.DAT", "Q:\\NEW.DAT", kErrorInvalidDrive},
  };
  // kCopyReplace is given throughout, so the refusals of D:\WORK and RO.DAT cannot come from a
  // missing replace option.
  for (const auto& c : cases) {
    EXPECT_EQ(OsCopy(c.source, c.target, kCopyReplace), c.code) << c.source << " " << c.target;
  }
  EXPECT_EQ(Read("drives/D/WORK/RO.DAT"), "ro");
  // Three rows aim at NEW.DAT in this folder, and none may leave it or a partial file behind.
  EXPECT_EQ(Names("drives/D/WORK"), (std::set<std::string>{"OLD.DAT", "RO.DAT"}));
}

TEST_F(FsCopyDelete, CopyHonoursTheSharingOfSourceAndTarget) {
  HFile h = 0;
  u32 action = 0;
  ASSERT_EQ(OsOpen("D:\\WORK\\OLD.DAT", &h, &action, 0, 0, kOpenExistingOpen,
                   kAccessReadOnly | kShareDenyWrite),
            kNoError);
  // Replacing means writing to a target whose open handle denies writers, so the copy is refused
  // and the old bytes stay.
  EXPECT_EQ(OsCopy("C:\\NIR\\SRC.DAT", "D:\\WORK\\OLD.DAT", kCopyReplace), kErrorSharingViolation);
  EXPECT_EQ(Read("drives/D/WORK/OLD.DAT"), "old");
  EXPECT_EQ(OsClose(h), kNoError);

  // Now the source is held with reading denied, which the copy needs; it must fail without
  // creating an empty NEW.DAT.
  ASSERT_EQ(OsOpen("C:\\NIR\\SRC.DAT", &h, &action, 0, 0, kOpenExistingOpen,
                   kAccessReadWrite | kShareDenyRead),
            kNoError);
  EXPECT_EQ(OsCopy("C:\\NIR\\SRC.DAT", "D:\\WORK\\NEW.DAT", 0), kErrorSharingViolation);
  EXPECT_FALSE(Exists("drives/D/WORK/NEW.DAT"));
  EXPECT_EQ(OsClose(h), kNoError);
}

TEST_F(FsCopyDelete, DeletesFilesOnly) {
  MakeFile("drives/D/WORK/RO.DAT", "ro");
  MakeReadOnly("drives/D/WORK/RO.DAT");
  // Rows run in order: the first deletes OLD.DAT through a lower-case path, which is why the
  // second finds nothing.
  const struct {
    const char* name;
    ApiRet code;
  } cases[] = {
      {"d:\\work\\old.dat", kNoError},
      {"D:\\WORK\\OLD.DAT", kErrorFileNotFound},  // gone now
      {"D:\\NONE\\OLD.DAT", kErrorPathNotFound},
      {"D:\\WORK", kErrorAccessDenied},          // a folder
      {"D:\\WORK\\RO.DAT", kErrorAccessDenied},  // read-only
  };
  for (const auto& c : cases) EXPECT_EQ(OsDelete(c.name), c.code) << c.name;
  EXPECT_EQ(Names("drives/D/WORK"), std::set<std::string>{"RO.DAT"});
}

TEST_F(FsCopyDelete, AnOpenFileCannotBeDeleted) {
  HFile h = 0;
  u32 action = 0;
  ASSERT_EQ(OsOpen("D:\\WORK\\OLD.DAT", &h, &action, 0, 0, kOpenExistingOpen,
                   kAccessReadOnly | kShareDenyNone),
            kNoError);
  // kShareDenyNone lets other opens in but does not let the file be deleted; the same call
  // succeeds once the handle is closed.
  EXPECT_EQ(OsDelete("D:\\WORK\\OLD.DAT"), kErrorSharingViolation);
  EXPECT_TRUE(Exists("drives/D/WORK/OLD.DAT"));
  EXPECT_EQ(OsClose(h), kNoError);
  EXPECT_EQ(OsDelete("D:\\WORK\\OLD.DAT"), kNoError);
  EXPECT_FALSE(Exists("drives/D/WORK/OLD.DAT"));
}

}  // namespace
