// The platform layer and the suite's error log on a full disk (a small tmpfs of the test's
// own): every out-of-space case is a return code, never a fault, and nothing half made stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "emu/os/drives.h"
#include "emu/os/shared_objects.h"
#include "emu/os/sync_objects.h"
#include "emu/station/station.h"
#include "emu/station/station_init.h"
#include "emu/station/system_log.h"
#include "emu/suite/error_log.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "rassrd/platform/suite.h"
#include "tests/platform/fs_fixture.h"
#include "tests/support/small_disk.h"

namespace {

constexpr std::size_t kDiskSize = 4 << 20;
constexpr std::size_t kPage = 4096;
constexpr u32 kOpenNew = kOpenExistingReplace | kOpenNewCreate;
constexpr u32 kWriteMode = kAccessReadWrite | kShareDenyNone;

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.insert(e.path().filename().string());
  return names;
}

class FullDiskFiles : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    if (!disk_.mounted()) GTEST_SKIP() << disk_.why();
    emu::DrivesConfigure({{'C', Host("drives/C")}, {'D', disk_.path()}}, 'C');
  }
  test::SmallDisk disk_{kDiskSize};
};

TEST_F(FullDiskFiles, WritesCreatesAndCopiesFailWithDiskFullAndWorkAgainWithRoom) {
  MakeFile("drives/C/BIG.DAT", std::string(64 << 10, 'b'));
  HFile h = 0;
  u32 action = 0;
  ASSERT_EQ(OsOpen("D:\\LOG.DAT", &h, &action, 0, kAttrNormal, kOpenNew, kWriteMode), kNoError);
  ASSERT_TRUE(disk_.Fill(kPage));

  // A write that only partly fits: what fit is counted, and the reason is given.
  const std::string block(4 * kPage, 'w');
  u32 written = 0;
  EXPECT_EQ(OsWrite(h, block.data(), static_cast<u32>(block.size()), &written), kErrorDiskFull);
  EXPECT_EQ(written, kPage);
  EXPECT_EQ(OsWrite(h, block.data(), static_cast<u32>(block.size()), &written), kErrorDiskFull);
  EXPECT_EQ(written, 0U);

  // A new file's initial size needs its blocks at the open.
  HFile sized = 0;
  EXPECT_EQ(OsOpen("D:\\SIZED.DAT", &sized, &action, 2 * kPage, kAttrNormal, kOpenNew, kWriteMode),
            kErrorDiskFull);
  EXPECT_EQ(OsCopy("C:\\BIG.DAT", "D:\\COPY.DAT", kCopyReplace), kErrorDiskFull);
  EXPECT_EQ(Names(disk_.path()), (std::set<std::string>{".filler", "LOG.DAT", "SIZED.DAT"}))
      << "a failed copy leaves no temporary";

  disk_.Free();
  EXPECT_EQ(OsWrite(h, block.data(), static_cast<u32>(block.size()), &written), kNoError);
  EXPECT_EQ(written, block.size());
  EXPECT_EQ(OsClose(h), kNoError);
  ASSERT_EQ(OsOpen("D:\\SIZED.DAT", &sized, &action, 2 * kPage, kAttrNormal, kOpenNew, kWriteMode),
            kNoError);
  EXPECT_EQ(OsClose(sized), kNoError);
  EXPECT_EQ(std::filesystem::file_size(disk_.path() + "/SIZED.DAT"), 2 * kPage);
  EXPECT_EQ(OsCopy("C:\\BIG.DAT", "D:\\COPY.DAT", kCopyReplace), kNoError);
  EXPECT_EQ(ReadBytes(disk_.path() + "/COPY.DAT"), std::string(64 << 10, 'b'));
}

// Closes whatever shared area the test opened.
struct SharedGuard {
  ~SharedGuard() { emu::SharedClose(); }
};

TEST(FullDisk, SharedObjectsGetTheirBlocksBeforeTheyAreMapped) {
  test::SmallDisk disk(kDiskSize);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  SharedGuard guard;
  const std::string shm = disk.path() + "/shm";
  std::string err;

  ASSERT_TRUE(disk.Fill());
  EXPECT_FALSE(emu::SharedOpen(shm, nullptr, &err));
  EXPECT_NE(err.find(shm + "/index"), std::string::npos) << err;
  EXPECT_NE(err.find("the disk is full"), std::string::npos) << err;

  // Room for the directory and one object: the first use that cannot make its second leaves
  // the directory new, and the next open makes both.
  disk.Free();
  ASSERT_TRUE(disk.Fill((64 << 10) + kPage));
  int first_uses = 0;
  const auto first_use = [&first_uses](const emu::EarlierObjects&) {
    ++first_uses;
    void* p = nullptr;
    emu::SharedCreate("\\SHAREMEM\\TEST.ONE", emu::ObjectKind::Memory, kPage, &p);
    emu::CreateMutexSem("\\SEM32\\TEST.TWO");
  };
  EXPECT_FALSE(emu::SharedOpen(shm, first_use, &err));
  EXPECT_NE(err.find("\\SEM32\\TEST.TWO"), std::string::npos) << err;
  EXPECT_NE(err.find("the disk is full"), std::string::npos) << err;
  EXPECT_FALSE(emu::SharedIsOpen());
  disk.Free();
  ASSERT_TRUE(emu::SharedOpen(shm, first_use, &err)) << err;
  EXPECT_EQ(first_uses, 2);
  void* p = nullptr;
  EXPECT_EQ(emu::SharedFind("\\SEM32\\TEST.TWO", emu::ObjectKind::Mutex32, &p), kNoError);

  // On the full disk an object is not made at all; those made before are whole.
  ASSERT_TRUE(disk.Fill());
  ASSERT_EQ(emu::SharedFind("\\SHAREMEM\\TEST.ONE", emu::ObjectKind::Memory, &p), kNoError);
  std::fill(static_cast<char*>(p), static_cast<char*>(p) + kPage, 'x');
  EXPECT_EQ(emu::SharedCreate("\\SHAREMEM\\TEST.BIG", emu::ObjectKind::Memory, 16 * kPage, &p),
            kErrorNotEnoughMemory);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(emu::SharedFind("\\SHAREMEM\\TEST.BIG", emu::ObjectKind::Memory, &p),
            kErrorFileNotFound);
  disk.Free();
  ASSERT_EQ(emu::SharedCreate("\\SHAREMEM\\TEST.BIG", emu::ObjectKind::Memory, 16 * kPage, &p),
            kNoError);
  std::fill(static_cast<char*>(p), static_cast<char*>(p) + 16 * kPage, 'y');
}

// A station on the small disk, opened in this process.
class FullDiskStation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!disk_.mounted()) GTEST_SKIP() << disk_.why();
    ASSERT_TRUE(emu::InitStation(dir_, &err_)) << err_;
    ASSERT_TRUE(emu::StationOpen(dir_, &err_)) << err_;
  }
  void TearDown() override { emu::StationClose(); }

  test::SmallDisk disk_{kDiskSize};
  std::string dir_ = disk_.path() + "/station";
  std::string err_;
};

TEST_F(FullDiskStation, AnErrorLogRecordIsAppendedWholeOrNotAtAll) {
  // 53-byte records do not end at a page's end, so one of them is cut by the full disk.
  const char* data = TiledText("ELEVEN.DATA");
  u32 logged = 0;
  ASSERT_EQ(KYV_LOGERR(1, 0x9002, 112, logged++, 11, FlatToFar(data), 0x0B0A0001), 0);
  ASSERT_TRUE(disk_.Fill());
  while (KYV_LOGERR(1, 0x9002, 112, logged, 11, FlatToFar(data), 0x0B0A0001) == 0) ++logged;
  EXPECT_LT(logged, kPage / 53 + 1);
  disk_.Free();
  ASSERT_EQ(KYV_LOGERR(1, 0x9002, 112, 999, 11, FlatToFar(data), 0x0B0A0002), 0);
  std::vector<emu::ErrorEntry> log;
  ASSERT_TRUE(emu::ReadErrorLog(emu::ErrorLogPath(dir_), &log, &err_)) << err_;
  // The entry the full disk refused is counted by a record of the log's own before the next.
  ASSERT_EQ(log.size(), logged + 2);
  EXPECT_EQ(log[logged].kind, emu::kLogOwnKind);
  EXPECT_EQ(log[logged].reason, emu::kDroppedUnwritten);
  EXPECT_EQ(log[logged].code, 1U);
  EXPECT_EQ(log.back().extra, 999U);
  EXPECT_EQ(log.back().data, "ELEVEN.DATA");
}

TEST_F(FullDiskStation, TheSystemLogKeepsWholeRecordsOnly) {
  const std::string path = dir_ + "/drives/C/OS2/SYSTEM/LOG0001.DAT";
  ASSERT_TRUE(emu::SystemLogRecord("event 0", &err_)) << err_;  // makes the logger's state
  ASSERT_TRUE(disk_.Fill());
  // 80-byte records behind a 32-byte header: one of them reaches past a page's end.
  unsigned recorded = 1;
  while (emu::SystemLogRecord("event " + std::to_string(recorded))) ++recorded;
  disk_.Free();
  ASSERT_TRUE(emu::SystemLogRecord("with room", &err_)) << err_;
  const std::string log = ReadBytes(path);
  ASSERT_EQ((log.size() - emu::kSystemLogHeaderSize) % emu::kSystemLogRecordSize, 0U) << log.size();
  const std::size_t records = (log.size() - emu::kSystemLogHeaderSize) / emu::kSystemLogRecordSize;
  const unsigned count =
      static_cast<unsigned char>(log[18]) | (static_cast<unsigned char>(log[19]) << 8);
  EXPECT_EQ(count, records);
  ASSERT_GE(records, recorded + 1);
  const auto text = [&log](std::size_t i) {
    return std::string(log.c_str() + emu::kSystemLogHeaderSize + i * emu::kSystemLogRecordSize +
                       emu::kSystemLogTextOffset);
  };
  for (unsigned e = 0; e < recorded; ++e) {
    EXPECT_EQ(text(records - 1 - recorded + e), "event " + std::to_string(e));
  }
  EXPECT_EQ(text(records - 1), "with room");
}

}  // namespace
