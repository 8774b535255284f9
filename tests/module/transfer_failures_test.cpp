#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <set>
#include <thread>

#include "emu/os/tiled_area.h"
#include "rassrd/core/saved_paths.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_sync.h"
#include "rassrd/platform/station_objects.h"
#include "tests/module/transfer_expect.h"

namespace {

using test::ReadHost;
using test::WithoutTimestamp;

std::string SavedTransferPath() {
  char path[kSavedPathSize];
  return SavedPathGet(SavedPath::Transfer, path) ? path : "(none)";
}

class TransferFailuresTest : public test::TransferTest {
 protected:
  // Active workstations 1 and 3, two units, every section.
  std::string Expected(const std::vector<doubles::Workstation>& taken) {
    return test::ExpectedFile(taken, doubles::SrdState().unit_ids, SectionsNow(), 4);
  }
  std::vector<doubles::Workstation> Active() { return {test::Ws(1), test::Ws(3)}; }
};

// The first mutex a build requests is the station's build lock; the workstation mutex is the
// second opened and requested, and the first released.
TEST_F(TransferFailuresTest, AWorkstationMutexThatCannotBeHadGivesNoWorkstationRecords) {
  struct Case {
    const char* what;
    FaultOp op;
    ApiRet code;
    u32 call;
  } cases[] = {
      {"the open fails", FaultOp::MutexOpen, kErrorSemNotFound, 0x10AD},
      {"the request fails", FaultOp::MutexRequest, kErrorTimeout, 0x10AF},
  };
  for (const Case& c : cases) {
    doubles::Reset();
    FaultArm(c.op, 2, c.code);
    const int status = Build("C:\\XFER.DAT", 1);
    FaultClearAll();
    EXPECT_EQ(status, 0) << c.what;
    const std::string file = ReadHost(HostOf("C:\\XFER.DAT"));
    EXPECT_EQ(WithoutTimestamp(file), Expected({})) << c.what << ": both offsets 56";
    const auto log = doubles::Log();
    ASSERT_EQ(log.size(), 1U) << c.what;
    EXPECT_EQ(log[0].kind, 1U);
    EXPECT_EQ(log[0].reason, c.call) << c.what;
    EXPECT_EQ(log[0].code, c.code) << c.what;
    EXPECT_TRUE(test::WorkstationMutexFree()) << c.what;
  }
}

TEST_F(TransferFailuresTest, AMutexHeldByAnotherProcessGivesNoWorkstationRecords) {
  CapMutexWaits(100);
  {
    test::MutexHolder holder(1500);
    EXPECT_EQ(Build("C:\\XFER.DAT"), 0);
  }
  EXPECT_EQ(WithoutTimestamp(ReadHost(HostOf("C:\\XFER.DAT"))), Expected({}));
  const auto log = doubles::Log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].reason, 0x10AFU);
  EXPECT_EQ(log[0].code, kErrorTimeout);
}

TEST_F(TransferFailuresTest, AFailedReleaseLeavesTheFileAtItsInitialSize) {
  ASSERT_EQ(Build("C:\\BEFORE.DAT"), 0);
  doubles::Reset();
  FaultArm(FaultOp::MutexRelease, 1, kErrorNotOwner);
  const int status = Build("C:\\XFER.DAT");
  FaultClearAll();
  HMtx h = 0;
  ASSERT_EQ(OsOpenMutexSem(kWorkstationMutexName, &h), kNoError);
  EXPECT_EQ(OsReleaseMutexSem(h), kNoError) << "the failed release left this thread owning it";
  OsCloseMutexSem(h);
  EXPECT_EQ(status, 5);
  EXPECT_EQ(ReadHost(HostOf("C:\\XFER.DAT")), std::string(56, '\0'));
  const auto log = doubles::Log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].reason, 0x10B0U);
  EXPECT_EQ(log[0].code, kErrorNotOwner);
  EXPECT_EQ(SavedTransferPath(), "C:\\BEFORE.DAT");
  EXPECT_EQ(Build("C:\\XFER.DAT", 1), 0) << "the file was closed";
}

TEST_F(TransferFailuresTest, AFailedUnitQueryGivesNoUnitRecords) {
  for (u16 rc : {u16{7}, u16{5}}) {
    doubles::Reset();
    doubles::SrdState().units_rc = rc;
    ASSERT_EQ(Build("C:\\XFER.DAT", 1), 0) << rc;
    const std::string expected = test::ExpectedFile(Active(), {}, SectionsNow(), 4);
    EXPECT_EQ(WithoutTimestamp(ReadHost(HostOf("C:\\XFER.DAT"))), expected) << rc;
    EXPECT_EQ(doubles::Log().size(), rc == 7 ? 0U : 1U) << rc;
  }
}

TEST_F(TransferFailuresTest, AnUnreadableClockLeavesTheTimestampZero) {
  FaultArm(FaultOp::DateTime, 1, kErrorGenFailure);
  ASSERT_EQ(Build("C:\\XFER.DAT"), 0);
  const std::string file = ReadHost(HostOf("C:\\XFER.DAT"));
  EXPECT_EQ(file.substr(10, 12), std::string(12, '\0'));
  EXPECT_EQ(file, Expected(Active()));
  EXPECT_TRUE(doubles::Log().empty());
}

TEST_F(TransferFailuresTest, AFailedWriteEndsTheBuildWithStatus11AndTheFileAsFarAsWritten) {
  const std::string expected = Expected(Active());
  const auto writes = test::ExpectedWrites(Active(), doubles::SrdState().unit_ids, SectionsNow());
  ASSERT_EQ(std::accumulate(writes.begin(), writes.end(), std::size_t{0}), expected.size());
  ASSERT_EQ(Build("C:\\WARM.DAT"), 0);  // the process's constant texts now exist
  const std::size_t outstanding = emu::PrivateOutstanding();
  struct Case {
    const char* what;
    unsigned nth;
  };
  const Case cases[] = {
      {"the header", 1},
      {"a workstation record's first part", 2},
      {"a workstation record's second part", 3},
      {"a unit record", 6},
      {"the first banner", 8},
      {"the first block of a file", 9},
      {"the last write of all", static_cast<unsigned>(writes.size())},
  };
  for (const Case& c : cases) {
    doubles::Reset();
    FaultArm(FaultOp::Write, c.nth, kErrorDiskFull);
    const int status = Build("C:\\XFER.DAT", 1);
    FaultClearAll();
    EXPECT_EQ(status, 11) << c.what;
    const std::size_t written =
        std::accumulate(writes.begin(), writes.begin() + c.nth - 1, std::size_t{0});
    const std::string file = ReadHost(HostOf("C:\\XFER.DAT"));
    if (written == 0) {
      EXPECT_EQ(file, std::string(56, '\0')) << c.what << ": the file at its initial size";
    } else {
      EXPECT_EQ(WithoutTimestamp(file), expected.substr(0, written)) << c.what;
    }
    const auto log = doubles::Log();
    ASSERT_EQ(log.size(), 1U) << c.what;
    EXPECT_EQ(log[0].kind, 1U);
    EXPECT_EQ(log[0].reason, 0x9002U) << c.what;
    EXPECT_EQ(log[0].code, kErrorDiskFull) << c.what;
    EXPECT_EQ(log[0].extra, 0U) << c.what;
    EXPECT_EQ(SavedTransferPath(), "C:\\WARM.DAT") << c.what;
    EXPECT_EQ(emu::PrivateOutstanding(), outstanding)
        << c.what << ": the collected-name block was freed";
  }
}

TEST_F(TransferFailuresTest, NoCopyBufferEndsTheBuildWithStatus11AndNoEntry) {
  struct Case {
    const char* what;
    unsigned fail_at;  // the response is the first block, each section's buffer one more
    std::size_t sections;
  } cases[] = {{"the first section's buffer", 2, 0}, {"the second section's buffer", 3, 1}};
  const std::vector<test::Section> all = SectionsNow();
  for (const Case& c : cases) {
    doubles::Reset();
    doubles::S().alloc_fail_at = c.fail_at;
    EXPECT_EQ(Build("C:\\XFER.DAT", 1), 11) << c.what;
    const std::vector<test::Section> done(all.begin(),
                                          all.begin() + static_cast<std::ptrdiff_t>(c.sections));
    const std::string expected =
        test::ExpectedFile(Active(), doubles::SrdState().unit_ids, done, 4);
    EXPECT_EQ(WithoutTimestamp(ReadHost(HostOf("C:\\XFER.DAT"))), expected) << c.what;
    EXPECT_TRUE(doubles::Log().empty()) << c.what;
  }
}

TEST_F(TransferFailuresTest, NoNameBlockOrAFailedSearchGivesNoCxdSections) {
  for (FaultOp op : {FaultOp::AllocMem, FaultOp::FindFirst}) {
    doubles::Reset();
    FaultArm(op, 1, op == FaultOp::AllocMem ? kErrorNotEnoughMemory : kErrorPathNotFound);
    const int status = Build("C:\\XFER.DAT", 1);
    FaultClearAll();
    EXPECT_EQ(status, 0);
    auto sections = SectionsNow();
    sections.erase(sections.begin() + 6, sections.begin() + 10);
    const std::string expected =
        test::ExpectedFile(Active(), doubles::SrdState().unit_ids, sections, 0);
    EXPECT_EQ(WithoutTimestamp(ReadHost(HostOf("C:\\XFER.DAT"))), expected);
    EXPECT_TRUE(doubles::Log().empty());
  }
}

TEST_F(TransferFailuresTest, ABuildLockThatCannotBeHadRefusesTheBuild) {
  FaultArm(FaultOp::MutexRequest, 1, kErrorTimeout);
  EXPECT_EQ(Build("C:\\XFER.DAT"), 5);
  FaultClearAll();
  EXPECT_FALSE(std::filesystem::exists(HostOf("C:\\XFER.DAT")));
  const auto log = doubles::Log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].reason, 0x10AFU);
  EXPECT_EQ(log[0].code, kErrorTimeout);
  EXPECT_TRUE(doubles::StationOrder().empty());
}

TEST_F(TransferFailuresTest, NoMemoryForTheResponseGivesNothingButOneEntry) {
  doubles::S().alloc_fail_at = 1;
  EXPECT_EQ(Build("C:\\XFER.DAT"), -1);
  EXPECT_FALSE(std::filesystem::exists(HostOf("C:\\XFER.DAT")));
  const auto log = doubles::Log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].reason, 2U);
}

// Builds at once share the work file and the data files; each file must hold the data its
// own services wrote, and the path kept must be one of the builds'.
TEST_F(TransferFailuresTest, BuildsAtOnceDoNotMixTheirDataFiles) {
  doubles::StationState().number_calls = true;
  constexpr unsigned kThreads = 4;
  constexpr unsigned kBuilds = 4;
  std::vector<std::thread> threads;
  std::vector<int> statuses(kThreads * kBuilds, -2);
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &statuses] {
      for (unsigned b = 0; b < kBuilds; ++b) {
        statuses[t * kBuilds + b] =
            Build("C:\\T" + std::to_string(t) + "B" + std::to_string(b) + ".DAT");
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> paths;
  for (unsigned t = 0; t < kThreads; ++t) {
    for (unsigned b = 0; b < kBuilds; ++b) {
      const std::string name = "C:\\T" + std::to_string(t) + "B" + std::to_string(b) + ".DAT";
      paths.insert(name);
      EXPECT_EQ(statuses[t * kBuilds + b], 0) << name;
      const std::string file = ReadHost(HostOf(name));
      const std::size_t ppat = file.find(test::Banner("PPAT.DAT"));
      const std::size_t obrin = file.find(test::Banner("OBRIN.DAT"));
      ASSERT_NE(ppat, std::string::npos) << name;
      ASSERT_NE(obrin, std::string::npos) << name;
      const std::string ppat_data = file.substr(ppat + 100, obrin - ppat - 100);
      const std::string obrin_data = file.substr(obrin + 100);
      ASSERT_EQ(ppat_data.rfind("PPAT DATA\r\n ", 0), 0U) << name << ": " << ppat_data;
      ASSERT_EQ(obrin_data.rfind("OBRIN DATA\r\n ", 0), 0U) << name << ": " << obrin_data;
      EXPECT_EQ(ppat_data.substr(12), obrin_data.substr(13))
          << name << ": both from the same build";
    }
  }
  EXPECT_EQ(paths.count(SavedTransferPath()), 1U);
  EXPECT_FALSE(std::filesystem::exists(HostOf("C:\\NIR\\PUXCDFXG.DAT")));
}

}  // namespace
