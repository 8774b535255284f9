// The temporaries of copies and list saves: listed in the station folder while they live,
// removed at the next opening of the station when their maker died, hidden from finds, and
// nothing else on the drives touched, whatever its name.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "emu/os/path_resolve.h"
#include "emu/os/temporaries.h"
#include "emu/station/station.h"
#include "emu/station/station_init.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class FsTemporaries : public ::testing::Test {
 protected:
  FsTemporaries() : station_(fs::canonical(dir_.path()).string() + "/st") {
    std::string err;
    EXPECT_TRUE(emu::InitStation(station_, &err)) << err;
    fs::create_directories(Drive("RAS"));
  }
  ~FsTemporaries() override { emu::StationClose(); }

  std::string Drive(const std::string& rel) const { return station_ + "/drives/C/" + rel; }
  void Open() {
    std::string err;
    ASSERT_TRUE(emu::StationOpen(station_, &err)) << err;
  }

  // The names in C:\RAS that begin with prefix.
  std::vector<std::string> Named(const std::string& prefix) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Drive("RAS"))) {
      const std::string name = e.path().filename().string();
      if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
  }

  std::size_t Listed() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(station_ + "/temporaries"), fs::directory_iterator()));
  }

  // A temporary in C:\RAS, made as a copy makes one, and the folder it lies in.
  struct Made {
    emu::ResolvedPath target;
    std::unique_ptr<emu::Temporary> temp;
  };
  static Made Make() {
    Made m;
    EXPECT_EQ(emu::ResolvePath("C:\\RAS\\TARGET.TXT", emu::kResolveLastMayBeMissing, &m.target),
              kNoError);
    m.temp = std::make_unique<emu::Temporary>(m.target.dir.get(),
                                              emu::TemporaryPlace{'C', m.target.dirFromRoot}, 0600);
    EXPECT_TRUE(m.temp->valid()) << std::strerror(m.temp->error());
    return m;
  }

  TempDir dir_;
  const std::string station_;
};

TEST_F(FsTemporaries, ADeadMakersTemporaryGoesAtTheNextStartAndNothingElseDoes) {
  // Files of a user that look like temporaries, of the old forms and of the new one.
  for (const char* name : {"REPORT.A1b2C3", ".pux-copy.1.0", ".pux-temp:999999:0"}) {
    ASSERT_TRUE(WriteBytes(Drive("RAS/") + name, "the user's"));
  }
  const pid_t maker = fork();
  ASSERT_GE(maker, 0);
  if (maker == 0) {
    std::string err;
    if (!emu::StationOpen(station_, &err)) _exit(1);
    Made m = Make();
    m.temp.release();  // ends before it could remove its temporary
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(maker, &status, 0), maker);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string dead = ".pux-temp:" + std::to_string(maker) + ":";
  ASSERT_EQ(Named(dead).size(), 1U);
  EXPECT_EQ(Listed(), 1U);

  Open();
  const Made live = Make();
  EXPECT_EQ(Listed(), 1U);
  emu::StationClose();
  Open();  // the live maker's temporary stays
  EXPECT_TRUE(Named(dead).empty());
  EXPECT_EQ(Named(".pux-temp:" + std::to_string(getpid()) + ":").size(), 1U);
  for (const char* name : {"REPORT.A1b2C3", ".pux-copy.1.0", ".pux-temp:999999:0"}) {
    EXPECT_EQ(ReadBytes(Drive("RAS/") + name), "the user's") << name;
  }

  // No find lists a temporary.
  HDir h = kHdirSystem;
  u8 buf[kFindRecordSize];
  u32 count = 1;
  ASSERT_EQ(OsFindFirst("C:\\RAS\\*", &h, kAttrNormal, buf, sizeof buf, &count, kInfoStandard),
            kNoError);
  std::vector<std::string> found;
  do {
    found.emplace_back(reinterpret_cast<const char*>(buf + kFindRecordNameOffset),
                       buf[kFindRecordNameLengthOffset]);
    count = 1;
  } while (OsFindNext(h, buf, sizeof buf, &count) == kNoError);
  OsFindClose(h);
  EXPECT_EQ(found, (std::vector<std::string>{".pux-copy.1.0", "REPORT.A1b2C3"}));
}

TEST_F(FsTemporaries, ACopyLeavesNeitherTemporaryNorRecord) {
  Open();
  ASSERT_TRUE(WriteBytes(Drive("RAS/T.TXT"), "bytes"));
  EXPECT_EQ(OsCopy("C:\\RAS\\T.TXT", "C:\\RAS\\COPY.TXT", 0), kNoError);
  EXPECT_EQ(OsCopy("C:\\RAS\\T.TXT", "C:\\RAS\\COPY.TXT", 0), kErrorAccessDenied);
  EXPECT_EQ(ReadBytes(Drive("RAS/COPY.TXT")), "bytes");
  EXPECT_TRUE(Named(".pux-").empty());
  EXPECT_EQ(Listed(), 0U);
}

}  // namespace
