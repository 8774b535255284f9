/*
 * Checks the station's error log from the writing call to the file on disk: entries go in through
 * KYV_LOGERR or through station_peer processes, and come back through ReadErrorLog. Each test
 * builds its own temporary station, so every log starts apart from the others. The tests with many
 * writers share one helper and tell writers apart by the entry's data, a writer name, a slash and
 * a number equal to the entry's code. That makes a torn, lost, repeated or reordered entry visible
 * from the entries alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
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
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

// Writes each entries from each of threads threads in processes processes at once.
void LogFromSeveralProcesses(const test::TempStation& st, unsigned processes, unsigned threads,
                             unsigned each) {
  // One thread per process, because RunShell holds its caller until the command ends; without the
  // threads the processes would run one after another.
  std::vector<std::thread> runs;
  for (unsigned p = 0; p < processes; ++p) {
    runs.emplace_back([&st, p, threads, each] {
      // The P and number name the process in its entries, which keeps writers of different
      // processes apart.
      EXPECT_EQ(test::RunShell(std::string(PUX_BIN_DIR) + "/station_peer " + st.dir() + " log " +
                               std::to_string(each) + " " + std::to_string(threads) + " P" +
                               std::to_string(p)),
                0);
    });
  }
  // The lambdas hold st by reference, so all must end before this returns; after it, the log has
  // no writer left.
  for (auto& r : runs) r.join();
}

TEST(ErrorLog, KeepsEveryFieldInTheOrderWritten) {
  test::TempStation st;
  const char* name = TiledText("\\SEM\\PUXRAS.SEM");
  KYV_LOGERR(1, 0x1019, 187, 0, 15, FlatToFar(name), 0x0B0A0812);
  // A zero far pointer stands for no data and must read back as an empty string.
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
  // Equal times pass, since two calls in a row may get the same clock reading.
  EXPECT_LE(log[0].time_ns, log[1].time_ns);
}

TEST(ErrorLog, ManyThreadsInSeveralProcessesLoseAndTearNothing) {
  test::TempStation st;
  // 4 × 8 × 250 makes 8000 entries, and the count read back must match exactly.
  constexpr unsigned kProcesses = 4, kThreads = 8, kEach = 250;
  LogFromSeveralProcesses(st, kProcesses, kThreads, kEach);
  std::vector<emu::ErrorEntry> log;
  std::string err;
  ASSERT_TRUE(emu::ReadErrorLog(emu::ErrorLogPath(st.dir()), &log, &err)) << err;
  ASSERT_EQ(log.size(), kProcesses * kThreads * kEach);
  std::set<std::string> seen;
  std::map<std::string, unsigned> next;  // per writer, the entries arrive in the order written
  for (const emu::ErrorEntry& e : log) {
    // Cuts at the last slash, so a writer's name may itself hold slashes. Data without a slash is
    // taken whole and then fails the comparison below.
    const std::string writer = e.data.substr(0, e.data.rfind('/'));
    const std::string expect = writer + "/" + std::to_string(e.code);
    EXPECT_EQ(e.data, expect) << "a whole entry";
    EXPECT_EQ(e.extra, 7U);
    EXPECT_EQ(e.location, 0x0B0A0000U + e.code);
    // A writer first met starts at 0 in the map, so its first code must be 0 and each later one
    // exactly one higher; a single lost entry also fails those of the same writer that follow it.
    EXPECT_EQ(next[writer]++, e.code) << writer;
    seen.insert(e.data);
  }
  EXPECT_EQ(seen.size(), log.size()) << "no entry twice";
}

// Many writers past a small bound: no file grows past it, no more files are kept than set,
// and every entry is either read back, in its writer's order, or counted by a record of the
// log's own; `puxras log` reads across the rotated files, oldest first. Reads made while the
// log rotates see each writer's entries without a gap: only the oldest file ever goes.
TEST(ErrorLog, RotationHoldsItsBoundAndCountsEveryEntryItDrops) {
  // The bound is small on purpose: the current file and two rotated ones hold at most 3 × 4096 =
  // 12288 bytes, about five for each of the 2400 entries, so rotation has to drop some.
  test::TempStation st("[errpr]\nfile_bytes = 4096\nfiles = 2\n");
  constexpr unsigned kProcesses = 3, kThreads = 4, kEach = 200;
  const std::string path = emu::ErrorLogPath(st.dir());
  std::atomic<bool> done{false};
  // The writers run behind this thread while the test reads; done is set only after all of their
  // processes have ended.
  std::thread writers([&] {
    LogFromSeveralProcesses(st, kProcesses, kThreads, kEach);
    done = true;
  });
  unsigned reads = 0;
  while (!done) {
    std::vector<emu::ErrorEntry> seen;
    std::string read_err;
    if (!emu::ReadErrorLog(path, &seen, &read_err)) {
      // An ASSERT here would return while the writers thread is still joinable, and its destructor
      // would end the whole program; breaking out reaches the join below.
      ADD_FAILURE() << read_err;
      break;
    }
    std::map<std::string, std::uint32_t> last;
    for (const emu::ErrorEntry& e : seen) {
      // The log's own records carry a count in code and no writer in data, so they have no place
      // in a writer's sequence.
      if (e.kind == emu::kLogOwnKind) continue;
      const std::string writer = e.data.substr(0, e.data.rfind('/'));
      const auto it = last.find(writer);
      // The first entry seen of a writer may have any number, as older ones may be gone; from
      // there on each must be one higher.
      if (it != last.end()) {
        EXPECT_EQ(e.code, it->second + 1) << writer << " in read " << reads;
      }
      last[writer] = e.code;
    }
    ++reads;
  }
  writers.join();
  EXPECT_GT(reads, 0U);
  for (const std::string& file :
       {path, emu::RotatedLogPath(path, 1), emu::RotatedLogPath(path, 2)}) {
    ASSERT_TRUE(fs::exists(file)) << file;
    EXPECT_LE(fs::file_size(file), 4096U) << file;
  }
  // With files = 2 the highest rotated number is 2, so a third would mean the oldest file was
  // renamed instead of removed.
  EXPECT_FALSE(fs::exists(emu::RotatedLogPath(path, 3)));
  std::vector<emu::ErrorEntry> log;
  std::string err;
  ASSERT_TRUE(emu::ReadErrorLog(path, &log, &err)) << err;
  std::uint64_t kept = 0, dropped = 0;
  std::map<std::string, unsigned> next;  // per writer, the number its next entry may have at least
  for (const emu::ErrorEntry& e : log) {
    if (e.kind == emu::kLogOwnKind) {
      EXPECT_EQ(e.reason, emu::kDroppedByRotation);
      EXPECT_EQ(e.data,
                std::to_string(e.code) + " entries dropped: the oldest rotated file was removed");
      // Counts are added over all records. If a record goes with a removed file, its count has to
      // live on in a later one, or the total below falls short.
      dropped += e.code;
      continue;
    }
    ++kept;
    const std::string writer = e.data.substr(0, e.data.rfind('/'));
    EXPECT_EQ(e.data, writer + "/" + std::to_string(e.code)) << "a whole entry";
    // Gaps are allowed here, steps back are not: if 150 is the first entry left of a writer, next
    // becomes 151, and another 150 would fail.
    EXPECT_LE(next[writer], e.code) << writer << ": in the order written";
    next[writer] = e.code + 1;
  }
  EXPECT_GT(dropped, 0U);
  // 3 × 4 × 200 = 2400: an entry neither kept nor counted makes the sum too small, one both kept
  // and counted makes it too large.
  EXPECT_EQ(kept + dropped, kProcesses * kThreads * kEach);

  std::string out;
  ASSERT_EQ(
      test::RunShell(std::string(PUX_BIN_DIR) + "/puxras --station '" + st.dir() + "' log", &out),
      0);
  std::vector<std::string> lines;
  // Takes only text ended by a newline: "a\nbc\n" gives "a" and "bc", then the search from 5 finds
  // nothing and the loop ends.
  for (std::size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(out.substr(at, nl - at));
  }
  ASSERT_EQ(lines.size(), log.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    // The command prints its own wording for the log's records, but the data in quotes for the
    // others, in the order ReadErrorLog returns them.
    const std::string shown =
        log[i].kind == emu::kLogOwnKind
            ? " log: " + std::to_string(log[i].code) + " entries dropped: a rotation"
            : "data \"" + log[i].data + "\"";
    EXPECT_NE(lines[i].find(shown), std::string::npos) << "line " << i << ": " << lines[i];
  }
}

// Entries a process could not write are counted in the first record it writes afterwards.
TEST(ErrorLog, EntriesThatCouldNotBeWrittenAreCountedInTheNextRecord) {
  test::TempStation st;
  const std::string path = emu::ErrorLogPath(st.dir());
  // A directory at the log's path keeps the file from being opened for writing, so both calls
  // return 1 and only the count of 2 remains.
  fs::create_directory(path);  // in the way of the file
  EXPECT_EQ(KYV_LOGERR(2, 2, 0, 0, 0, 0, 0x0B0A0001), 1);
  EXPECT_EQ(KYV_LOGERR(2, 2, 0, 0, 0, 0, 0x0B0A0002), 1);
  fs::remove(path);
  EXPECT_EQ(KYV_LOGERR(2, 2, 0, 0, 0, 0, 0x0B0A0003), 0);
  std::vector<emu::ErrorEntry> log;
  std::string err;
  ASSERT_TRUE(emu::ReadErrorLog(path, &log, &err)) << err;
  // One successful call leaves two entries: the record of the two lost ones comes first, then the
  // entry itself.
  ASSERT_EQ(log.size(), 2U);
  EXPECT_EQ(log[0].kind, emu::kLogOwnKind);
  EXPECT_EQ(log[0].reason, emu::kDroppedUnwritten);
  EXPECT_EQ(log[0].code, 2U);
  EXPECT_EQ(log[0].data, "2 entries dropped: this process could not write them");
  EXPECT_EQ(log[1].location, 0x0B0A0003U);
}

}  // namespace
