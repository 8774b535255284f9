// Making a new station: what it holds, where the configuration expects it, and what is refused.
#include "emu/station/station_init.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "emu/station/config.h"
#include "emu/station/sample_content.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace emu {
namespace {

namespace fs = std::filesystem;

// The host path of an OS/2 path on drive C of the station in dir (sample names are exact).
std::string OnDriveC(const std::string& dir, std::string os2) {
  std::replace(os2.begin(), os2.end(), '\\', '/');
  return dir + "/drives/C/" + os2.substr(3);
}

class NewStation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InitStation(dir_, &err_, &made_)) << err_;
    ASSERT_TRUE(LoadConfig(dir_, &cfg_, &err_)) << err_;
  }
  std::string InClass(u16 cls, const std::string& name) const {
    return OnDriveC(dir_, cfg_.file_classes.at(cls) + "\\" + name);
  }

  TempDir tmp_;
  std::string dir_ = tmp_ / "station";
  std::string err_;
  std::vector<std::string> made_;
  StationConfig cfg_;
};

TEST_F(NewStation, HasTheDefaultConfiguration) {
  EXPECT_EQ(ReadBytes(dir_ + "/station.toml"), DefaultConfigText());
  EXPECT_EQ(cfg_.drives, (std::map<char, std::string>{{'C', dir_ + "/drives/C"}}));
}

// The six fixed files of a transfer lie where their file class points.
TEST_F(NewStation, FixedFilesLieInTheDirectoriesOfTheirClasses) {
  struct Fixed {
    const char* name;
    u16 cls;
  };
  const Fixed fixed[] = {{"CONFIG.SYS", 0x0008},  {"PROTOCOL.INI", 0x0004},
                         {"NETWORK.INI", 0x0040}, {"PUXLOCAL.INI", 0x0002},
                         {"PUXNET.INI", 0x0200},  {"LANTRAN.LOG", 0x0800}};
  for (const Fixed& f : fixed) {
    EXPECT_TRUE(fs::is_regular_file(InClass(f.cls, f.name))) << InClass(f.cls, f.name);
  }
}

TEST_F(NewStation, LogsLieWhereTheyAreLookedFor) {
  // The message log is x:\NIR\PUX.DAT on the home drive; the system error log is found
  // along DPATH.
  EXPECT_EQ(cfg_.file_classes.at(2)[0], 'C');
  EXPECT_GT(fs::file_size(OnDriveC(dir_, "C:\\NIR\\PUX.DAT")), 1000u);
  const std::string dpath = cfg_.environment.at("DPATH");
  const std::string first = dpath.substr(0, dpath.find(';'));
  EXPECT_GT(fs::file_size(OnDriveC(dir_, first + "\\LOG0001.DAT")), 2048u);
}

// Three or more *.CXD files where class 0x0001 points, one of them longer than two blocks of
// a transfer's copy and ending with the end-of-text mark.
TEST_F(NewStation, CxdFilesIncludeOneWithAnEndOfTextMark) {
  const fs::path home = InClass(0x0001, "");
  unsigned count = 0;
  std::optional<std::string> marked;
  for (const auto& e : fs::directory_iterator(home)) {
    if (e.path().extension() != ".CXD") continue;
    ++count;
    const std::string bytes = ReadBytes(e.path().string());
    if (bytes.size() > 2048 && bytes.back() == '\x1A') marked = e.path().filename().string();
  }
  EXPECT_GE(count, 3u);
  EXPECT_TRUE(marked.has_value());
}

TEST_F(NewStation, TextFilesEndTheirLinesWithCrLf) {
  for (const SampleFile& f : SampleFiles()) {
    if (f.path.find("LOG0001.DAT") != std::string::npos) continue;
    const std::string bytes = ReadBytes(dir_ + "/" + f.path);
    ASSERT_NE(bytes.find("\r\n"), std::string::npos) << f.path;
    for (std::size_t i = bytes.find('\n'); i != std::string::npos; i = bytes.find('\n', i + 1)) {
      ASSERT_EQ(bytes[i - 1], '\r') << f.path << " at " << i;
    }
  }
}

TEST_F(NewStation, HasTheFoldersTheStationUses) {
  for (const char* folder :
       {"shm", "log", "drives/C/OS2", "drives/C/NIR/BIN", "drives/C/NIR/DLL", "drives/C/RAS"}) {
    EXPECT_TRUE(fs::is_directory(dir_ + "/" + folder)) << folder;
  }
}

TEST_F(NewStation, ReportsExactlyWhatItMade) {
  std::vector<std::string> on_disk;
  for (const auto& e : fs::recursive_directory_iterator(dir_)) {
    std::string rel = fs::relative(e.path(), dir_).string();
    if (e.is_directory()) rel += "/";
    on_disk.push_back(rel);
  }
  std::vector<std::string> made = made_;
  std::sort(made.begin(), made.end());
  std::sort(on_disk.begin(), on_disk.end());
  EXPECT_EQ(made, on_disk);
}

TEST(InitStation, CreatesMissingParents) {
  TempDir tmp;
  std::string err;
  ASSERT_TRUE(InitStation(tmp / "a/b/c/station", &err)) << err;
  EXPECT_TRUE(fs::is_regular_file(tmp / "a/b/c/station/drives/C/NIR/PUXLOCAL.INI"));
}

TEST(InitStation, AcceptsAnEmptyFolder) {
  TempDir tmp;
  std::string err;
  EXPECT_TRUE(InitStation(tmp.path().string(), &err)) << err;
  EXPECT_TRUE(fs::is_regular_file(tmp / "station.toml"));
}

// A target that is a file, or a folder with anything in it, is refused and left as it was.
TEST(InitStation, RefusesANonEmptyTargetAndChangesNothing) {
  struct Case {
    const char* target;
    const char* fragment;
  };
  const Case cases[] = {
      {"full", "full is not empty: a station is made only in a new or an empty folder"},
      {"full/keep.txt", "keep.txt exists and is not a folder"},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    fs::create_directory(tmp / "full");
    ASSERT_TRUE(WriteBytes(tmp / "full/keep.txt", "keep me\n"));
    std::string err;
    EXPECT_FALSE(InitStation(tmp / c.target, &err)) << c.target;
    EXPECT_NE(err.find(c.fragment), std::string::npos) << err;
    EXPECT_EQ(ReadBytes(tmp / "full/keep.txt"), "keep me\n");
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(tmp.path()),
                            fs::recursive_directory_iterator()),
              2);
  }
}

TEST(InitStation, RefusesNoFolderAtAll) {
  std::string err;
  EXPECT_FALSE(InitStation("", &err));
  EXPECT_EQ(err, "no station folder given");
}

TEST(DefaultStationDir, FollowsXdgStateHomeElseHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  };
  const Case cases[] = {
      {"/x/state", "/home/u", "/x/state/puxras/station"},
      {nullptr, "/home/u", "/home/u/.local/state/puxras/station"},
      {"", "/home/u", "/home/u/.local/state/puxras/station"},
      {"relative/state", "/home/u", "/home/u/.local/state/puxras/station"},
  };
  for (const Case& c : cases) {
    test::ScopedEnv xdg("XDG_STATE_HOME", c.xdg);
    test::ScopedEnv home("HOME", c.home);
    EXPECT_EQ(DefaultStationDir(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

}  // namespace
}  // namespace emu
