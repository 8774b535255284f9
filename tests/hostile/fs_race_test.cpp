// The station's file operations while a local user who can write in a drive swaps a folder
// of it with a link out of the drive, again and again (renameat2 with RENAME_EXCHANGE), the
// whole time each operation runs some thousands of times: whatever moment a swap hits,
// nothing outside the drive is read, written, created or removed, and no temporary stays
// behind. The module, the stand-ins and the platform as the station's programs load them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "emu/station/station.h"
#include "emu/station/station_init.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "tests/hostile/station_probe.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test::Bytes;

// Each operation runs this many times, or for this long where the build is slow.
constexpr int kRounds = 3000;
constexpr auto kTimePerOperation = std::chrono::seconds(3);
constexpr std::size_t kChunk = 31232;

class FsRace : public ::testing::Test {
 protected:
  FsRace()
      : top_(fs::canonical(dir_.path()).string()),
        station_(top_ + "/st"),
        outside_(top_ + "/outside"),
        marker_("PUX-MARKER-OUTSIDE-" + std::to_string(getpid())) {
    fs::create_directories(outside_);
    for (const char* name :
         {"T.TXT", "COPY.TXT", "NEW.TXT", "LIST.TXT", "AUDIT.LOG", "PUX.DAT", "PUXXFER.TMP"}) {
      EXPECT_TRUE(WriteBytes(outside_ + "/" + name, marker_));
    }
    std::string err;
    EXPECT_TRUE(emu::InitStation(station_, &err)) << err;
    fs::create_directories(Drive("RAS"));
    EXPECT_TRUE(WriteBytes(Drive("RAS/T.TXT"), "inside"));
    fs::create_directory_symlink(outside_, Drive("SWAP"));
    fs::create_directory_symlink(outside_, Drive("NIRSWAP"));
    EXPECT_TRUE(emu::StationOpen(station_, &err)) << err;
    emu::StationEnterHome();
    outsideBefore_ = test::SnapshotTree(outside_);
  }
  ~FsRace() override { emu::StationClose(); }

  std::string Drive(const std::string& rel) const { return station_ + "/drives/C/" + rel; }

  // Runs op kRounds times (or for kTimePerOperation) while another thread swaps the drive's
  // folder a with b, a link out of the drive; then checks what lies outside and looks for
  // temporaries. Folder a is back in place afterwards.
  void Race(const std::string& what, const std::string& a, const std::string& b,
            const std::function<void(int)>& op) {
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    std::thread attacker([&] {
      while (!stop.load()) {
        if (syscall(SYS_renameat2, AT_FDCWD, Drive(a).c_str(), AT_FDCWD, Drive(b).c_str(),
                    RENAME_EXCHANGE) == 0) {
          ++swaps;
        }
      }
    });
    const auto end = std::chrono::steady_clock::now() + kTimePerOperation;
    int rounds = 0;
    while (rounds < kRounds && std::chrono::steady_clock::now() < end) op(rounds++);
    stop = true;
    attacker.join();
    if (fs::is_symlink(Drive(a))) {
      ASSERT_EQ(syscall(SYS_renameat2, AT_FDCWD, Drive(a).c_str(), AT_FDCWD, Drive(b).c_str(),
                        RENAME_EXCHANGE),
                0);
    }
    EXPECT_GT(swaps.load(), 0) << what;
    EXPECT_GT(rounds, 100) << what;
    for (const std::string& rel : test::TreeChanges(outsideBefore_, test::SnapshotTree(outside_))) {
      ADD_FAILURE() << what << ": changed outside the drive: " << rel;
    }
    ExpectNoTemporary(what, station_ + "/drives");
    ExpectNoTemporary(what, outside_);
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(station_ + "/temporaries", ec) || ec)
        << what << ": temporaries still listed";
  }

  // No file a copy or a save writes before it renames it lies below folder.
  void ExpectNoTemporary(const std::string& what, const std::string& folder) const {
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      const bool temporary =
          name.rfind(".pux-", 0) == 0 || (name.rfind("LIST.TXT.", 0) == 0 && name.size() == 15);
      EXPECT_FALSE(temporary) << what << ": temporary left: " << e.path();
    }
  }

  void ExpectInside(const std::string& what, const std::string& bytes) const {
    EXPECT_EQ(bytes.find(marker_), std::string::npos) << what << ": read from outside the drive";
  }

  // The bytes of an open handle, up to 4 KiB.
  std::string ReadHandle(HFile h) const {
    char buf[4096];
    u32 got = 0;
    EXPECT_EQ(OsRead(h, buf, sizeof buf, &got), kNoError);
    return std::string(buf, got);
  }

  TempDir dir_;
  const std::string top_;
  const std::string station_;
  const std::string outside_;
  const std::string marker_;
  test::Tree outsideBefore_;
};

TEST_F(FsRace, ReadsAndCopiesNeverReachOutsideTheDrive) {
  Race("read", "RAS", "SWAP", [&](int round) {
    // The exact name takes the one-call open, another case the lookup of each component.
    HFile h = 0;
    u32 action = 0;
    const char* name = round % 2 == 0 ? "C:\\RAS\\T.TXT" : "c:\\ras\\t.txt";
    if (OsOpen(name, &h, &action, 0, 0, kOpenExistingOpen, kAccessReadOnly | kShareDenyWrite) ==
        kNoError) {
      ExpectInside("read", ReadHandle(h));
      OsClose(h);
    }
  });
  Race("copy", "RAS", "SWAP", [&](int) {
    HFile h = 0;
    u32 action = 0;
    if (OsCopy("C:\\RAS\\T.TXT", "C:\\RAS\\COPY.TXT", kCopyReplace) == kNoError &&
        OsOpen("C:\\RAS\\COPY.TXT", &h, &action, 0, 0, kOpenExistingOpen,
               kAccessReadOnly | kShareDenyNone) == kNoError) {
      ExpectInside("copy", ReadHandle(h));
      OsClose(h);
    }
  });
}

TEST_F(FsRace, CreatesOverwritesAndDeletesNeverReachOutsideTheDrive) {
  Race("create and delete", "RAS", "SWAP", [&](int) {
    HFile h = 0;
    u32 action = 0;
    if (OsOpen("C:\\RAS\\NEW.TXT", &h, &action, 0, 0, kOpenExistingFail | kOpenNewCreate,
               kAccessWriteOnly | kShareDenyReadWrite) == kNoError) {
      OsClose(h);
    }
    OsDelete("C:\\RAS\\NEW.TXT");
  });
  Race("overwrite", "RAS", "SWAP", [&](int) {
    HFile h = 0;
    u32 action = 0;
    if (OsOpen("C:\\RAS\\T.TXT", &h, &action, 0, 0, kOpenExistingReplace | kOpenNewCreate,
               kAccessWriteOnly | kShareDenyReadWrite) == kNoError) {
      u32 written = 0;
      OsWrite(h, "inside", 6, &written);
      OsClose(h);
    }
  });
}

TEST_F(FsRace, ListSavesAndAuditLinesNeverReachOutsideTheDrive) {
  const std::string body = std::string("\x01") + "C:\\RAS\\LIST.TXT" + '\0';
  const Bytes save(body.begin(), body.end());
  Race("save", "RAS", "SWAP",
       [&](int) { test::ModuleDirect(test::Message(6, 5, save, test::kProbeCorrelation)); });

  const test::AuditRoutine audit = test::AuditRoutineWritingTo("C:\\RAS\\AUDIT.LOG");
  ASSERT_NE(audit, nullptr);
  Race("append", "RAS", "SWAP", [&](int) { audit(0, 0); });
}

TEST_F(FsRace, TheWorkFileStaysInTheHomeDirectoryWhileItIsSwapped) {
  EXPECT_TRUE(WriteBytes(Drive("NIR/PUX.DAT"), std::string(3 * kChunk, 'i')));
  Race("the work file's copy, read and delete", "NIR", "NIRSWAP",
       [&](int) { ExpectInside("retrieval", test::FetchFile("C:\\NIR\\PUX.DAT")); });
}

}  // namespace
