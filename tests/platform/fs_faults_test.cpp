/*
 * Arms a fault for one file operation at a time and checks that the chosen call, and not the one
 * before it, returns the armed code. A table pairs a FaultOp with a lambda that makes the matching
 * call, and the lambdas share the handles and buffers set up at the start of the test.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "emu/os/faults.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "tests/platform/fs_fixture.h"

namespace {

class FsFaults : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    MakeFile("drives/C/F.DAT", "abc");
  }
};

TEST_F(FsFaults, EachOperationFailsWithTheArmedCode) {
  HFile h = 0;
  u32 action = 0;
  ASSERT_EQ(
      OsOpen("C:\\F.DAT", &h, &action, 0, 0, kOpenExistingOpen, kAccessReadWrite | kShareDenyNone),
      kNoError);
  std::array<u8, kFindRecordSize> buf{};
  u32 n = 0;
  HDir hdir = kHdirSystem;
  u32 count = 1;
  char text[kMaxPath];
  u32 len = sizeof text;
  OsDateTime dt{};
  // Order matters: Delete removes the G.DAT that Copy made, FindFirst opens the search used by
  // FindNext below, and Close comes last because it ends the handle that Read, Write and Seek use.
  const struct {
    FaultOp op;
    std::function<ApiRet()> call;
  } cases[] = {
      {FaultOp::Open,
       [&] {
         HFile other = 0;
         return OsOpen("C:\\F.DAT", &other, &action, 0, 0, kOpenExistingOpen,
                       kAccessReadOnly | kShareDenyNone);
       }},
      {FaultOp::Read, [&] { return OsRead(h, buf.data(), 1, &n); }},
      {FaultOp::Write, [&] { return OsWrite(h, "x", 1, &n); }},
      {FaultOp::Seek, [&] { return OsSetFilePtr(h, 0, kFileBegin, &n); }},
      {FaultOp::Copy, [&] { return OsCopy("C:\\F.DAT", "C:\\G.DAT", 0); }},
      {FaultOp::Delete, [&] { return OsDelete("C:\\G.DAT"); }},  // the copy just made
      {FaultOp::PathInfo,
       [&] { return OsQueryPathInfo("C:\\F.DAT", kInfoStandard, buf.data(), kFileStatusSize); }},
      {FaultOp::SearchPath, [&] { return OsSearchPath(0, "C:\\", "F.DAT", text, len); }},
      {FaultOp::FindFirst,
       [&] {
         return OsFindFirst("C:\\*", &hdir, kAttrNormal, buf.data(), kFindRecordSize, &count,
                            kInfoStandard);
       }},
      {FaultOp::CurrentDir, [&] { return OsQueryCurrentDir(0, text, &len); }},
      {FaultOp::CurrentDir, [&] { return OsSetCurrentDir("C:\\"); }},
      {FaultOp::CurrentDir, [&] { return OsSetDefaultDisk(3); }},
      {FaultOp::DateTime, [&] { return OsGetDateTime(&dt); }},
      {FaultOp::Close, [&] { return OsClose(h); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(FaultOpName(c.op)));
    // Armed for the second call, so the first really runs. The armed code must also win over the
    // natural one: a second OsDelete of G.DAT would otherwise report a missing file.
    FaultArm(c.op, 2, kErrorGenFailure);
    EXPECT_EQ(c.call(), kNoError) << "the first call is not armed";
    EXPECT_EQ(c.call(), kErrorGenFailure);
    FaultClearAll();
  }
  // Armed for the first call here: F.DAT is the only file left on the drive and FindFirst has
  // already returned it, so there is no further name for a successful call.
  FaultArm(FaultOp::FindNext, 1, kErrorGenFailure);
  EXPECT_EQ(OsFindNext(hdir, buf.data(), kFindRecordSize, &count), kErrorGenFailure);
  FaultClearAll();
  EXPECT_EQ(OsFindClose(hdir), kNoError);
}

}  // namespace
