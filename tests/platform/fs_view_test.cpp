// A view drive (the error log's L:): it shows the files its filter admits at its root, to be
// read, and nothing else; no write, create, copy onto it or delete reaches its folder.
#include <array>
#include <functional>

#include "emu/station/error_log_files.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "tests/platform/fs_fixture.h"

namespace {

// Mounts one host folder as drive L: behind a name filter, beside a plain drive C:, and runs a
// table of OS calls against it. The fixture builds both folders before the drives are configured;
// the table then pairs a call with the return code it must give. The cases run in order on the
// same folders, and the host files are read afterwards, so a call that was refused but still
// changed something is caught too.
constexpr u32 kFindRecordSize = 286;

class FsViewTest : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    MakeDir("log/SUB");
    MakeFile("log/errors.bin", "newest");
    MakeFile("log/errors.bin.1", "older");
    MakeFile("log/errors.idx", "1\n");
    // Decoys: this name must be refused by the filter, the one in SUB has an admitted name but
    // lies below the root, and A.DAT really exists at log/../drives/C, so not finding it is the
    // view's doing.
    MakeFile("log/trace.log", "trace");
    MakeFile("log/SUB/errors.bin", "deeper");
    MakeFile("drives/C/A.DAT", "a");
    emu::DrivesConfigure({{'C', Host("drives/C")}, {'L', Host("log")}}, 'C');
    emu::DriveSetView('L', emu::IsErrorLogFileName);
  }
};

ApiRet Open(const char* name, u32 flags, u32 mode) {
  HFile h = 0;
  u32 action = 0;
  const ApiRet rc = OsOpen(name, &h, &action, 0, kAttrNormal, flags, mode);
  // Closed at once, so no handle left open by one case can affect the sharing checks of a later
  // one.
  if (rc == kNoError) OsClose(h);
  return rc;
}

TEST_F(FsViewTest, ShowsItsFilesToReadAndNothingElse) {
  constexpr u32 kRead = kAccessReadOnly | kShareDenyNone;
  constexpr u32 kWrite = kAccessReadWrite | kShareDenyNone;
  struct Case {
    const char* what;
    std::function<ApiRet()> call;
    ApiRet rc;
  };
  // Hidden names give file not found, while attempts to change the view give access denied, even
  // for ERRORS.BIN.2, which does not exist.
  const Case cases[] = {
      {"read errors.bin", [] { return Open("L:\\ERRORS.BIN", kOpenExistingOpen, kRead); },
       kNoError},
      {"read a rotated file in another case",
       [] { return Open("l:\\Errors.Bin.1", kOpenExistingOpen, kRead); }, kNoError},
      {"read the index", [] { return Open("L:\\ERRORS.IDX", kOpenExistingOpen, kRead); }, kNoError},
      {"copy a file of the view elsewhere",
       [] { return OsCopy("L:\\ERRORS.BIN", "C:\\COPY.DAT", kCopyReplace); }, kNoError},
      {"read another file of the folder",
       [] { return Open("L:\\TRACE.LOG", kOpenExistingOpen, kRead); }, kErrorFileNotFound},
      {"read through a folder",
       [] { return Open("L:\\SUB\\ERRORS.BIN", kOpenExistingOpen, kRead); }, kErrorFileNotFound},
      {"climb to the folder's parent",
       [] { return Open("L:\\..\\drives\\C\\A.DAT", kOpenExistingOpen, kRead); },
       kErrorFileNotFound},
      {"open errors.bin for writing",
       [] { return Open("L:\\ERRORS.BIN", kOpenExistingOpen, kWrite); }, kErrorAccessDenied},
      {"replace errors.bin", [] { return Open("L:\\ERRORS.BIN", kOpenExistingReplace, kWrite); },
       kErrorAccessDenied},
      {"create a rotated file", [] { return Open("L:\\ERRORS.BIN.2", kOpenNewCreate, kWrite); },
       kErrorAccessDenied},
      {"copy onto a file of the view",
       [] { return OsCopy("C:\\A.DAT", "L:\\ERRORS.BIN.1", kCopyReplace); }, kErrorAccessDenied},
      {"delete errors.bin", [] { return OsDelete("L:\\ERRORS.BIN"); }, kErrorAccessDenied},
      {"find in the view",
       [] {
         std::array<char, kFindRecordSize> rec{};
         HDir hdir = kHdirSystem;
         u32 count = 1;
         // The code is kept before the close, whose own result does not matter here.
         const ApiRet rc = OsFindFirst("L:\\*", &hdir, kAttrNormal, rec.data(), kFindRecordSize,
                                       &count, kInfoStandard);
         OsFindClose(hdir);
         return rc;
       },
       kErrorFileNotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.rc) << c.what;
  EXPECT_EQ(Read("log/errors.bin"), "newest");
  // Still "older" and not "a", the content of A.DAT, so the refused copy wrote nothing.
  EXPECT_EQ(Read("log/errors.bin.1"), "older");
  EXPECT_FALSE(Exists("log/errors.bin.2"));
  EXPECT_EQ(Read("drives/C/COPY.DAT"), "newest");
}

}  // namespace
