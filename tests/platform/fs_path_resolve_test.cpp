#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "emu/os/country.h"
#include "emu/os/drives.h"
#include "emu/os/path_resolve.h"
#include "rassrd/platform/os_errors.h"
#include "tests/platform/fs_fixture.h"

namespace {

class FsPathResolve : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    MakeDir("drives/C/NIR/Logs");
    MakeFile("drives/C/NIR/PUX.DAT");
    MakeFile("drives/C/NIR/Logs/a.log");
    MakeDir("drives/C/BOTH");
    MakeFile("drives/C/BOTH/ABC");
    MakeFile("drives/C/BOTH/abc");
    MakeFile("drives/C/FILE.TXT");
    MakeDir("drives/D/WORK");
    MakeFile("drives/D/WORK/x.dat");
    MakeDir("outside");
    MakeFile("outside/secret");
    ASSERT_EQ(symlink(Host("outside").c_str(), Host("drives/C/OUT").c_str()), 0);
    ASSERT_EQ(symlink("NIR", Host("drives/C/INLINK").c_str()), 0);
    ASSERT_EQ(symlink(Host("outside/none").c_str(), Host("drives/C/DANGLING").c_str()), 0);
    // A folder and a link named by a lone Shift-JIS lead byte.
    MakeDir("drives/C/LEAD/\x81");
    MakeFile("drives/C/LEAD/\x81/x.dat");
    MakeDir("drives/C/L");
    ASSERT_EQ(symlink(Host("outside").c_str(), Host("drives/C/L/\x81").c_str()), 0);
  }
  void TearDown() override {
    emu::CountryConfigure(437);
    FsTest::TearDown();
  }
};

struct ResolveCase {
  const char* input;
  char current;      // current drive
  const char* dirC;  // current directory of C
  const char* dirD;  // current directory of D
  unsigned flags;
  ApiRet code;
  const char* host;  // relative to the temporary folder, when code is 0
  const char* os2;   // canonical form, when code is 0
  const char* name;  // last component, when code is 0
  u16 codepage = 437;
};

constexpr unsigned kMissing = emu::kResolveLastMayBeMissing;
constexpr unsigned kPattern = emu::kResolvePattern;

TEST_F(FsPathResolve, TranslatesOs2PathsToHostPaths) {
  const std::string longName = "C:\\" + std::string(256, 'A');
  const std::string longRelative(100, 'N');
  const std::string longPath = "C:\\" + std::string(150, 'B') + "\\" + std::string(150, 'B');
  const std::string longDir = "NIR\\" + std::string(200, 'L');
  const ResolveCase cases[] = {
      // Absolute path, exact case.
      {"C:\\NIR\\PUX.DAT", 'C', "", "", 0, 0, "drives/C/NIR/PUX.DAT", "C:\\NIR\\PUX.DAT",
       "PUX.DAT"},
      // Case-insensitive match; the canonical form has the case found on disk.
      {"c:\\nir\\pux.dat", 'C', "", "", 0, 0, "drives/C/NIR/PUX.DAT", "C:\\NIR\\PUX.DAT",
       "PUX.DAT"},
      // Both separators, mixed.
      {"C:/NIR/logs\\A.LOG", 'C', "", "", 0, 0, "drives/C/NIR/Logs/a.log", "C:\\NIR\\Logs\\a.log",
       "a.log"},
      // Repeated separators collapse.
      {"C:\\\\NIR//\\PUX.DAT", 'C', "", "", 0, 0, "drives/C/NIR/PUX.DAT", "C:\\NIR\\PUX.DAT",
       "PUX.DAT"},
      // '..' at the root stays at the root.
      {"C:\\..\\..\\NIR", 'C', "", "", 0, 0, "drives/C/NIR", "C:\\NIR", "NIR"},
      // '.' and '..' inside the drive.
      {"C:\\NIR\\Logs\\..\\.\\PUX.DAT", 'C', "", "", 0, 0, "drives/C/NIR/PUX.DAT",
       "C:\\NIR\\PUX.DAT", "PUX.DAT"},
      // The root of a drive.
      {"C:\\", 'C', "", "", 0, 0, "drives/C", "C:\\", ""},
      // Exact case preferred when both exist...
      {"C:\\BOTH\\abc", 'C', "", "", 0, 0, "drives/C/BOTH/abc", "C:\\BOTH\\abc", "abc"},
      {"C:\\BOTH\\ABC", 'C', "", "", 0, 0, "drives/C/BOTH/ABC", "C:\\BOTH\\ABC", "ABC"},
      // ...and the first in byte order when neither is exact.
      {"C:\\BOTH\\Abc", 'C', "", "", 0, 0, "drives/C/BOTH/ABC", "C:\\BOTH\\ABC", "ABC"},
      // A missing last component...
      {"C:\\NIR\\NONE.DAT", 'C', "", "", 0, kErrorFileNotFound, nullptr, nullptr, nullptr},
      // ...unless the caller is about to create it: then its name is kept as given.
      {"C:\\nir\\New.Dat", 'C', "", "", kMissing, 0, "drives/C/NIR/New.Dat", "C:\\NIR\\New.Dat",
       "New.Dat"},
      // A missing folder on the way, also when the last may be missing.
      {"C:\\NONE\\PUX.DAT", 'C', "", "", 0, kErrorPathNotFound, nullptr, nullptr, nullptr},
      {"C:\\NONE\\NEW", 'C', "", "", kMissing, kErrorPathNotFound, nullptr, nullptr, nullptr},
      // A file used as a folder.
      {"C:\\FILE.TXT\\X", 'C', "", "", 0, kErrorPathNotFound, nullptr, nullptr, nullptr},
      // Drives that are not defined, and a drive that is no letter.
      {"E:\\X", 'C', "", "", 0, kErrorInvalidDrive, nullptr, nullptr, nullptr},
      {"1:\\X", 'C', "", "", 0, kErrorInvalidDrive, nullptr, nullptr, nullptr},
      // A relative path against the current drive's current directory.
      {"PUX.DAT", 'C', "NIR", "", 0, 0, "drives/C/NIR/PUX.DAT", "C:\\NIR\\PUX.DAT", "PUX.DAT"},
      {"..\\PUX.DAT", 'C', "NIR\\Logs", "", 0, 0, "drives/C/NIR/PUX.DAT", "C:\\NIR\\PUX.DAT",
       "PUX.DAT"},
      {"x.dat", 'D', "NIR", "WORK", 0, 0, "drives/D/WORK/x.dat", "D:\\WORK\\x.dat", "x.dat"},
      // A drive with a relative path uses that drive's current directory.
      {"D:x.dat", 'C', "NIR", "WORK", 0, 0, "drives/D/WORK/x.dat", "D:\\WORK\\x.dat", "x.dat"},
      // A drive alone names its current directory.
      {"C:", 'D', "NIR", "", 0, 0, "drives/C/NIR", "C:\\NIR", "NIR"},
      // A rooted path ignores the current directory.
      {"\\NIR\\PUX.DAT", 'C', "NIR\\Logs", "", 0, 0, "drives/C/NIR/PUX.DAT", "C:\\NIR\\PUX.DAT",
       "PUX.DAT"},
      // Characters no OS/2 name may hold, ':' past the drive, the empty path.
      {"C:\\NIR\\A<B", 'C', "", "", kMissing, kErrorInvalidName, nullptr, nullptr, nullptr},
      {"C:\\NIR\\A>B", 'C', "", "", kMissing, kErrorInvalidName, nullptr, nullptr, nullptr},
      {"C:\\NIR\\A|B", 'C', "", "", kMissing, kErrorInvalidName, nullptr, nullptr, nullptr},
      {"C:\\NIR\\A\"B", 'C', "", "", kMissing, kErrorInvalidName, nullptr, nullptr, nullptr},
      {"C:\\NIR\\A;B", 'C', "", "", kMissing, kErrorInvalidName, nullptr, nullptr, nullptr},
      {"C:\\NIR\\A\x01"
       "B",
       'C', "", "", kMissing, kErrorInvalidName, nullptr, nullptr, nullptr},
      {"AB:AUDIT", 'C', "", "", kMissing, kErrorInvalidName, nullptr, nullptr, nullptr},
      {"C:\\A:B", 'C', "", "", kMissing, kErrorInvalidName, nullptr, nullptr, nullptr},
      {"", 'C', "", "", kMissing, kErrorInvalidName, nullptr, nullptr, nullptr},
      // Wildcards only in the last component of a pattern.
      {"C:\\NIR\\*.DAT", 'C', "", "", 0, kErrorInvalidName, nullptr, nullptr, nullptr},
      {"C:\\NIR\\*.DAT", 'C', "", "", kPattern, 0, "drives/C/NIR", "C:\\NIR", "*.DAT"},
      {"C:\\N?R\\PUX.DAT", 'C', "", "", kPattern, kErrorInvalidName, nullptr, nullptr, nullptr},
      {"C:\\*", 'C', "", "", kPattern, 0, "drives/C", "C:\\", "*"},
      {"*.log", 'C', "NIR\\Logs", "", kPattern, 0, "drives/C/NIR/Logs", "C:\\NIR\\Logs", "*.log"},
      {"C:\\NONE\\*", 'C', "", "", kPattern, kErrorPathNotFound, nullptr, nullptr, nullptr},
      // Too long: one component, the whole path, the path completed by the current directory.
      {longName.c_str(), 'C', "", "", kMissing, kErrorFilenameExcedRange, nullptr, nullptr,
       nullptr},
      {longPath.c_str(), 'C', "", "", kMissing, kErrorFilenameExcedRange, nullptr, nullptr,
       nullptr},
      {longRelative.c_str(), 'C', longDir.c_str(), "", kMissing, kErrorFilenameExcedRange, nullptr,
       nullptr, nullptr},
      // A link leading out of the drive is refused, also to create through it...
      {"C:\\OUT", 'C', "", "", 0, kErrorAccessDenied, nullptr, nullptr, nullptr},
      {"C:\\OUT\\secret", 'C', "", "", 0, kErrorAccessDenied, nullptr, nullptr, nullptr},
      {"C:\\OUT\\NEW", 'C', "", "", kMissing, kErrorAccessDenied, nullptr, nullptr, nullptr},
      // ...and what lies outside is not even looked at: no "not found" tells it apart.
      {"C:\\OUT\\NONE", 'C', "", "", 0, kErrorAccessDenied, nullptr, nullptr, nullptr},
      {"C:\\OUT\\NONE\\X", 'C', "", "", 0, kErrorAccessDenied, nullptr, nullptr, nullptr},
      {"C:\\DANGLING", 'C', "", "", kMissing, kErrorAccessDenied, nullptr, nullptr, nullptr},
      // ...while '..' applies to the OS/2 path, not to where a link leads.
      {"C:\\OUT\\..\\NIR\\PUX.DAT", 'C', "", "", 0, 0, "drives/C/NIR/PUX.DAT", "C:\\NIR\\PUX.DAT",
       "PUX.DAT"},
      // A link that stays inside the drive is followed.
      {"C:\\inlink\\pux.dat", 'C', "", "", 0, 0, "drives/C/INLINK/PUX.DAT", "C:\\INLINK\\PUX.DAT",
       "PUX.DAT"},
      // Names lose their trailing dots and blanks, as on OS/2, in every component; a name of
      // dots and blanks alone names nothing.
      {"C:\\NIR\\PUX.DAT.", 'C', "", "", 0, 0, "drives/C/NIR/PUX.DAT", "C:\\NIR\\PUX.DAT",
       "PUX.DAT"},
      {"C:\\NIR. \\pux.dat . .", 'C', "", "", 0, 0, "drives/C/NIR/PUX.DAT", "C:\\NIR\\PUX.DAT",
       "PUX.DAT"},
      {"C:\\NIR\\New.Dat.  ", 'C', "", "", kMissing, 0, "drives/C/NIR/New.Dat", "C:\\NIR\\New.Dat",
       "New.Dat"},
      {"C:\\NIR\\...", 'C', "", "", kMissing, kErrorInvalidName, nullptr, nullptr, nullptr},
      {"C:\\NIR\\ \\PUX.DAT", 'C', "", "", 0, kErrorInvalidName, nullptr, nullptr, nullptr},
      // Under a double-byte code page a '/' after a lead byte is still a separator, for the
      // lookup as for the host: the lead byte is a name of its own, and a link by that name
      // is judged like any other.
      {"C:\\LEAD\\\x81/x.dat", 'C', "", "", 0, 0, "drives/C/LEAD/\x81/x.dat",
       "C:\\LEAD\\\x81\\x.dat", "x.dat", 932},
      {"C:\\L\\\x81/secret", 'C', "", "", 0, kErrorAccessDenied, nullptr, nullptr, nullptr, 932},
      {"C:\\L\\\x81/NEW", 'C', "", "", kMissing, kErrorAccessDenied, nullptr, nullptr, nullptr,
       932},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.input);
    emu::DrivesConfigure({{'C', Host("drives/C")}, {'D', Host("drives/D")}}, c.current);
    emu::CountryConfigure(c.codepage);
    ASSERT_TRUE(emu::DriveSetDir('C', c.dirC));
    ASSERT_TRUE(emu::DriveSetDir('D', c.dirD));
    emu::ResolvedPath out;
    out.host = "sentinel";
    out.os2 = "sentinel";
    out.drive = '?';
    const ApiRet rc = emu::ResolvePath(c.input, c.flags, &out);
    ASSERT_EQ(rc, c.code);
    if (c.code != kNoError) {
      EXPECT_EQ(out.host, "sentinel");
      EXPECT_EQ(out.os2, "sentinel");
      EXPECT_EQ(out.drive, '?');
      continue;
    }
    EXPECT_EQ(out.host, Host(c.host));
    EXPECT_EQ(out.os2, c.os2);
    EXPECT_EQ(out.name, c.name);
    EXPECT_EQ(out.drive, c.os2[0]);
  }
}

TEST_F(FsPathResolve, TellsWhetherTheLastComponentExists) {
  emu::ResolvedPath out;
  ASSERT_EQ(emu::ResolvePath("C:\\NIR\\PUX.DAT", kMissing, &out), kNoError);
  EXPECT_TRUE(out.exists);
  ASSERT_EQ(emu::ResolvePath("C:\\NIR\\NEW.DAT", kMissing, &out), kNoError);
  EXPECT_FALSE(out.exists);
}

TEST_F(FsPathResolve, AMissingDriveFolderIsAnInvalidDrive) {
  emu::DrivesConfigure({{'C', Host("drives/C")}, {'Q', Host("nowhere")}}, 'C');
  emu::ResolvedPath out;
  EXPECT_EQ(emu::ResolvePath("Q:\\X", kMissing, &out), kErrorInvalidDrive);
}

TEST(FsOs2Name, RefusesHostNamesOs2CannotShow) {
  const struct {
    const char* name;
    bool ok;
  } cases[] = {
      {"PUX.DAT", true}, {"long name with spaces.text", true},
      {"a:b", false},    // the drive separator
      {"a\\b", false},   // a separator
      {"a*b", false},    // a wildcard
      {"a\x1f", false},  // a control character
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(emu::IsOs2Name(c.name), c.ok) << c.name;
  EXPECT_TRUE(emu::IsOs2Name(std::string(255, 'x')));
  EXPECT_FALSE(emu::IsOs2Name(std::string(256, 'x')));
}

}  // namespace
