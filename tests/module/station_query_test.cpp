#include <gtest/gtest.h>

#include <chrono>

#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_sync.h"
#include "rassrd/platform/station_objects.h"
#include "tests/module/station_fixture.h"

namespace {

using test::Bytes;

constexpr u16 kCorrelation = 0x6A21;

Bytes Query() { return test::Message(5, 2, {}, kCorrelation); }

// The response as it must read: header, 16 reserved zero bytes, the version, the entries
// (dataB's 14 bytes, two zeros, dataA's first 16), the unit lines and the closing zero.
Bytes Expected(const std::vector<doubles::Workstation>& taken,
               const std::vector<std::string>& units) {
  Bytes r = {5, 2, 0, 0, 0, 0, 2, 0, 0, 0};
  test::Put16(r, 2, kCorrelation);
  r.resize(26, 0);
  test::PutText(r, 26, "TESTVER 01");
  test::Put16(r, 36, static_cast<u16>(taken.size()));
  for (const auto& w : taken) {
    const std::size_t at = r.size();
    test::PutText(r, at, w.data_b.substr(0, 14) + std::string(2, '\0') + w.data_a.substr(0, 16));
  }
  test::Put16(r, r.size(), static_cast<u16>(units.size()));
  for (const auto& u : units) test::PutText(r, r.size(), u + "\n");
  r.push_back(0);
  test::Put16(r, 8, static_cast<u16>(r.size()));
  return r;
}

class StationQueryTest : public test::StationInfoTest {};

TEST_F(StationQueryTest, ReportsTheActiveWorkstationsAndAtMostEightUnits) {
  struct Case {
    const char* what;
    std::vector<doubles::Workstation> list;
    unsigned units;
    std::vector<unsigned> taken;  // list positions reported, from 0
  };
  std::vector<unsigned> first17;
  for (unsigned i = 0; i < 17; ++i) first17.push_back(i);
  std::vector<unsigned> actives_of_mixed;
  for (unsigned i = 1; i <= 17; ++i) actives_of_mixed.push_back(i);
  auto mixed = test::Stations(20);
  mixed[0].active = false;
  mixed[18].active = false;
  const Case cases[] = {
      {"no workstation, no unit: length 41", {}, 0, {}},
      {"only inactive entries count as none", test::Stations(3, {false}), 0, {}},
      {"inactive entries are passed over", test::Stations(5, {true, false}), 2, {0, 2, 4}},
      {"eleven records give the first eight", test::Stations(1), 11, {0}},
      {"the record array's 36 give eight", {}, 36, {}},
      {"twenty active entries give the first 17", test::Stations(20), 8, first17},
      {"17 actives among inactive ones, then one more", mixed, 3, actives_of_mixed},
  };
  for (const Case& c : cases) {
    doubles::StationState().workstations = c.list;
    doubles::SrdState().unit_ids = test::Units(c.units);
    std::vector<doubles::Workstation> taken;
    for (unsigned i : c.taken) taken.push_back(c.list[i]);
    std::vector<std::string> units = test::Units(std::min(c.units, 8U));
    const test::Reply r = test::Direct(Query());
    ASSERT_TRUE(r.answered) << c.what;
    EXPECT_EQ(r.bytes, Expected(taken, units)) << c.what;
    EXPECT_LE(r.bytes.size(), 695U) << c.what;
    EXPECT_TRUE(r.beyond_untouched) << c.what;
    EXPECT_TRUE(doubles::Log().empty()) << c.what;
  }
  doubles::StationState().workstations.clear();
  doubles::SrdState().unit_ids.clear();
  const test::Reply empty = test::Direct(Query());
  EXPECT_EQ(empty.bytes.size(), 41U);
  EXPECT_EQ(empty.bytes[40], 0);
}

TEST_F(StationQueryTest, TheUnitQueryIsOneKind11BlockThroughTheSrd) {
  doubles::SrdState().unit_ids = test::Units(2);
  test::Direct(Query());
  const auto calls = doubles::SrdCalls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].kind, 11);
  EXPECT_NE(test::Get32(Bytes(calls[0].block.begin(), calls[0].block.end()), 10), 0U)
      << "the records' far pointer";
}

TEST_F(StationQueryTest, AFailedUnitQueryGivesStatus8AndIsLoggedUnlessItsCodeIs7) {
  doubles::StationState().workstations = test::Stations(2);
  doubles::SrdState().unit_ids = test::Units(3);
  for (u16 rc : {u16{7}, u16{5}, u16{0xFFFF}}) {
    doubles::Reset();
    doubles::SrdState().units_rc = rc;
    const test::Reply r = test::Direct(Query());
    ASSERT_TRUE(r.answered) << rc;
    ASSERT_EQ(r.bytes.size(), 40U) << rc;
    EXPECT_EQ(test::Get16(r.bytes, 4), 8) << rc;
    EXPECT_EQ(test::Get16(r.bytes, 36), 2) << rc << ": the workstations were written";
    const auto log = doubles::Log();
    if (rc == 7) {
      EXPECT_TRUE(log.empty());
      continue;
    }
    ASSERT_EQ(log.size(), 1U) << rc;
    EXPECT_EQ(log[0].kind, 2U);
    EXPECT_EQ(log[0].reason, 4U);
    EXPECT_EQ(log[0].code, rc);
    ASSERT_EQ(log[0].data.size(), 16U) << "the block";
    EXPECT_EQ(log[0].data[0], 11);
  }
}

TEST_F(StationQueryTest, AMutexFailureGivesStatus5WithOneEntryAndClosesTheHandle) {
  struct Case {
    const char* what;
    FaultOp op;
    ApiRet code;
    u32 call;
    u16 w;
  } cases[] = {
      {"the open fails", FaultOp::MutexOpen, kErrorSemNotFound, 0x10AD, 0},
      {"the request fails", FaultOp::MutexRequest, kErrorTimeout, 0x10AF, 0},
      {"the release fails: the entries written count", FaultOp::MutexRelease, kErrorNotOwner,
       0x10B0, 3},
  };
  doubles::StationState().workstations = test::Stations(3);
  doubles::SrdState().unit_ids = test::Units(1);
  for (const Case& c : cases) {
    doubles::Reset();
    doubles::StationState().list_reads = 0;
    const u32 handle = test::NextMutexHandle();
    FaultArm(c.op, 1, c.code);
    const test::Reply r = test::Direct(Query());
    FaultClearAll();
    ASSERT_TRUE(r.answered) << c.what;
    ASSERT_EQ(r.bytes.size(), 40U) << c.what;
    EXPECT_EQ(test::Get16(r.bytes, 4), 5) << c.what;
    EXPECT_EQ(std::string(r.bytes.begin() + 26, r.bytes.begin() + 36), "TESTVER 01") << c.what;
    EXPECT_EQ(test::Get16(r.bytes, 36), c.w) << c.what;
    const auto log = doubles::Log();
    ASSERT_EQ(log.size(), 1U) << c.what;
    EXPECT_EQ(log[0].kind, 1U) << c.what;
    EXPECT_EQ(log[0].reason, c.call) << c.what;
    EXPECT_EQ(log[0].code, c.code) << c.what;
    EXPECT_EQ(log[0].extra, 0U) << c.what;
    EXPECT_TRUE(log[0].data.empty()) << c.what;
    EXPECT_TRUE(doubles::SrdCalls().empty()) << c.what << ": no unit query";
    EXPECT_EQ(test::NextMutexHandle(), handle) << c.what << ": the handle was closed";
    EXPECT_EQ(doubles::StationState().list_reads, c.call == 0x10B0 ? 1U : 0U) << c.what;
    if (c.op == FaultOp::MutexRelease) {
      // The failed release left this thread owning the mutex.
      HMtx h = 0;
      ASSERT_EQ(OsOpenMutexSem(kWorkstationMutexName, &h), kNoError);
      EXPECT_EQ(OsReleaseMutexSem(h), kNoError);
      OsCloseMutexSem(h);
    }
    EXPECT_TRUE(test::WorkstationMutexFree()) << c.what;
  }
}

TEST_F(StationQueryTest, AMutexHeldByAnotherProcessTimesOut) {
  CapMutexWaits(100);
  doubles::StationState().workstations = test::Stations(2);
  const u32 handle = test::NextMutexHandle();
  {
    test::MutexHolder holder(1500);
    const test::Reply r = test::Direct(Query());
    ASSERT_EQ(r.bytes.size(), 40U);
    EXPECT_EQ(test::Get16(r.bytes, 4), 5);
    EXPECT_EQ(test::Get16(r.bytes, 36), 0);
    const auto log = doubles::Log();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0].reason, 0x10AFU);
    EXPECT_EQ(log[0].code, kErrorTimeout);
    EXPECT_EQ(doubles::StationState().list_reads, 0U);
    EXPECT_EQ(test::NextMutexHandle(), handle);
  }
  EXPECT_EQ(test::Get16(test::Direct(Query()).bytes, 4), 0) << "once the holder has let go";
}

TEST_F(StationQueryTest, TheRequestWaitsTheWhole5000MsByDefault) {
  test::MutexHolder holder(5600);
  const auto start = std::chrono::steady_clock::now();
  const test::Reply r = test::Direct(Query());
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(test::Get16(r.bytes, 4), 5);
  const auto log = doubles::Log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].reason, 0x10AFU);
  EXPECT_EQ(log[0].code, kErrorTimeout);
  EXPECT_GE(waited, std::chrono::milliseconds(4900));
}

TEST_F(StationQueryTest, AHolderThatDiedFailsOneRequestAndNoMore) {
  { test::MutexHolder dies_holding(0); }
  const test::Reply first = test::Direct(Query());
  EXPECT_EQ(test::Get16(first.bytes, 4), 5);
  const auto log = doubles::Log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].reason, 0x10AFU);
  EXPECT_EQ(log[0].code, kErrorSemOwnerDied);
  EXPECT_EQ(test::Get16(test::Direct(Query()).bytes, 4), 0);
}

TEST_F(StationQueryTest, TheListIsReadOnlyWhileTheMutexIsOwned) {
  doubles::StationState().workstations = test::Stations(2);
  doubles::StationState().check_mutex_owned = true;
  test::Direct(Query());
  EXPECT_EQ(doubles::StationState().list_reads, 1U);
  EXPECT_EQ(doubles::StationState().reads_without_mutex, 0U);
  EXPECT_TRUE(test::WorkstationMutexFree());
}

TEST_F(StationQueryTest, NoMemoryForTheResponseGivesNothingButOneEntry) {
  doubles::S().alloc_fail_at = 1;
  EXPECT_FALSE(test::Direct(Query()).answered);
  const auto log = doubles::Log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].kind, 2U);
  EXPECT_EQ(log[0].reason, 2U);
  EXPECT_EQ(doubles::StationState().list_reads, 0U);
  EXPECT_TRUE(doubles::SrdCalls().empty());
}

TEST_F(StationQueryTest, OtherTypesGetNoResponseAndReadNothing) {
  for (u8 type : {u8{0}, u8{1}, u8{2}, u8{4}, u8{7}, u8{255}}) {
    EXPECT_FALSE(test::Direct(test::Message(type, 2)).answered) << int(type);
  }
  EXPECT_EQ(doubles::StationState().list_reads, 0U);
  EXPECT_TRUE(doubles::SrdCalls().empty());
  EXPECT_TRUE(doubles::StationOrder().empty());
}

}  // namespace
