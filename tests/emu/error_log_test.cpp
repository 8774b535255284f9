#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emu/station/station.h"
#include "emu/suite/error_log.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/suite.h"
#include "tests/support/temp_station.h"

namespace {

TEST(ErrorLog, KeepsEveryFieldInTheOrderWritten) {
  test::TempStation st;
  const char* name = TiledText("\\SEM\\PUXRAS.SEM");
  KYV_LOGERR(1, 0x1019, 187, 0, 15, FlatToFar(name), 0x0B0A0812);
  KYV_LOGERR(2, 2, 0, 0, 0, 0, 0x0B0A0813);
  std::vector<emu::ErrorEntry> log;
  std::string err;
  ASSERT_TRUE(emu::ReadErrorLog(emu::ErrorLogPath(st.dir()), &log, &err)) << err;
  ASSERT_EQ(log.size(), 2U);
  EXPECT_EQ(log[0].kind, 1U);
  EXPECT_EQ(log[0].reason, 0x1019U);
  EXPECT_EQ(log[0].code, 187U);
  EXPECT_EQ(log[0].location, 0x0B0A0812U);
  EXPECT_EQ(log[0].data, "\\SEM\\PUXRAS.SEM");
  EXPECT_EQ(log[1].kind, 2U);
  EXPECT_TRUE(log[1].data.empty());
  EXPECT_LE(log[0].time_ns, log[1].time_ns);
}

TEST(ErrorLog, ManyThreadsInSeveralProcessesLoseAndTearNothing) {
  test::TempStation st;
  constexpr unsigned kProcesses = 4, kThreads = 8, kEach = 250;
  std::vector<std::thread> runs;
  for (unsigned p = 0; p < kProcesses; ++p) {
    runs.emplace_back([&st, p] {
      EXPECT_EQ(test::RunProgram(std::string(PUX_BIN_DIR) + "/station_peer " + st.dir() + " log " +
                                 std::to_string(kEach) + " " + std::to_string(kThreads) + " P" +
                                 std::to_string(p)),
                0);
    });
  }
  for (auto& r : runs) r.join();
  std::vector<emu::ErrorEntry> log;
  std::string err;
  ASSERT_TRUE(emu::ReadErrorLog(emu::ErrorLogPath(st.dir()), &log, &err)) << err;
  ASSERT_EQ(log.size(), kProcesses * kThreads * kEach);
  std::set<std::string> seen;
  std::map<std::string, unsigned> next;  // per writer, the entries arrive in the order written
  for (const emu::ErrorEntry& e : log) {
    const std::string writer = e.data.substr(0, e.data.rfind('/'));
    const std::string expect = writer + "/" + std::to_string(e.code);
    EXPECT_EQ(e.data, expect) << "a whole entry";
    EXPECT_EQ(e.extra, 7U);
    EXPECT_EQ(e.location, 0x0B0A0000U + e.code);
    EXPECT_EQ(next[writer]++, e.code) << writer;
    seen.insert(e.data);
  }
  EXPECT_EQ(seen.size(), log.size()) << "no entry twice";
}

}  // namespace
