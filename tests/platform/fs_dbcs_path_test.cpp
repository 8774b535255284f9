// Under a double-byte code page, a name's second byte that reads as '\' or '|' is part of
// the name, as OS/2's file system takes it.
#include <gtest/gtest.h>

#include "emu/os/country.h"
#include "emu/os/path_resolve.h"
#include "rassrd/platform/os_errors.h"
#include "tests/platform/fs_fixture.h"

namespace {

class FsDbcsPath : public FsTest {
 protected:
  void TearDown() override {
    emu::CountryConfigure(437);
    FsTest::TearDown();
  }
};

TEST_F(FsDbcsPath, ATrailByteIsNoSeparator) {
  const std::string hyo = "\x95\x5C";  // one Shift-JIS character ending in 0x5C
  const std::string bar = "\x81\x7C";  // one ending in 0x7C, '|' in ASCII
  MakeDir("drives/C/" + hyo);
  MakeFile("drives/C/" + hyo + "/" + bar + ".LOG", "x");
  emu::CountryConfigure(932);
  emu::ResolvedPath r;
  ASSERT_EQ(emu::ResolvePath(("C:\\" + hyo + "\\" + bar + ".LOG").c_str(), 0, &r), kNoError);
  EXPECT_EQ(r.host, Host("drives/C/" + hyo + "/" + bar + ".LOG"));
  EXPECT_EQ(r.name, bar + ".LOG");

  emu::CountryConfigure(437);
  emu::ResolvedPath single;
  EXPECT_EQ(emu::ResolvePath(("C:\\" + hyo + "\\" + bar + ".LOG").c_str(), 0, &single),
            kErrorInvalidName)
      << "single-byte: 0x7C is '|', which no name may hold";
}

}  // namespace
