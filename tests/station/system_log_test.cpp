// The station's system error log: records appended and counted, held while suspended and
// written in order when resumed, never lost, and the system log program that suspends it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "emu/station/station.h"
#include "emu/station/system_log.h"
#include "rassrd/platform/bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_station.h"
#include "tests/support/program_run.h"

namespace {

namespace fs = std::filesystem;

// Each test works on a temporary station of its own. The emu calls made in the test process and
// the SYSLOG.EXE runs started through the shell meet in that station's shared state and files, so
// one can suspend what the other records. Checks compare the log file's bytes before and after, as
// a new station's log already holds content.
class SystemLog : public ::testing::Test {
 protected:
  std::string Log() { return ReadBytes(station_.Host("OS2\\SYSTEM\\LOG0001.DAT")); }
  // The count is the 16-bit value right behind the first 18 bytes, the part of the header that an
  // append leaves as it was.
  static unsigned Count(const std::string& log) { return U16At(log, 18); }
  // The event texts of the records behind the first `from` bytes.
  static std::vector<std::string> Events(const std::string& log, std::size_t from) {
    std::vector<std::string> texts;
    // Steps by whole records, so a tail shorter than one record is not taken for an event.
    for (std::size_t at = from; at + emu::kSystemLogRecordSize <= log.size();
         at += emu::kSystemLogRecordSize) {
      // Building from a C string ends the text at its first zero byte, which drops the padding of
      // the fixed-size record.
      texts.emplace_back(log.c_str() + at + emu::kSystemLogTextOffset);
    }
    return texts;
  }
  bool Spooled() { return fs::exists(station_.dir() + "/log/syslog.spool"); }
  // The arguments go to the shell unquoted: an empty string passes no argument and "/S /R" passes
  // two. The station is a parameter so that a test can also name a folder that holds none. The
  // result is the program's exit status.
  int SysLog(const std::string& args, const std::string& station) {
    return test::RunShell("PUXRAS_STATION=" + station + " " + station_.Host("OS2\\SYSLOG.EXE") +
                          " " + args + " 2>/dev/null");
  }

  test::TempStation station_;
  std::string err_;
};

TEST_F(SystemLog, AnEventIsAppendedAsARecordAndCounted) {
  const std::string before = Log();
  ASSERT_TRUE(emu::SystemLogRecord("the station host started", &err_)) << err_;
  const std::string after = Log();
  ASSERT_EQ(after.size(), before.size() + emu::kSystemLogRecordSize);
  // Stops short of offset 18, because the count there has to change.
  EXPECT_EQ(after.substr(0, 18), before.substr(0, 18));
  EXPECT_EQ(Count(after), Count(before) + 1);
  const std::string record = after.substr(before.size());
  EXPECT_EQ(record[0], 80);
  EXPECT_EQ(record.substr(8, 8), "STATION ");
  EXPECT_EQ(Events(after, before.size()), std::vector<std::string>{"the station host started"});
}

TEST_F(SystemLog, EventsWhileSuspendedAreHeldAndWrittenInOrderOnResume) {
  const std::string before = Log();
  ASSERT_TRUE(emu::SystemLogSuspend(&err_)) << err_;
  // Suspensions are counted, not just switched on: two of them need two resumes before the held
  // events reach the log.
  ASSERT_TRUE(emu::SystemLogSuspend(&err_)) << "a second, nested suspension";
  for (const char* e : {"one", "two", "three"}) ASSERT_TRUE(emu::SystemLogRecord(e));
  EXPECT_EQ(Log(), before) << "nothing is written while suspended";
  EXPECT_TRUE(Spooled());
  ASSERT_TRUE(emu::SystemLogResume(&err_));
  EXPECT_EQ(emu::SystemLogSuspensions(), 1U);
  EXPECT_EQ(Log(), before) << "one suspension is still in force";
  ASSERT_TRUE(emu::SystemLogResume(&err_)) << err_;
  EXPECT_EQ(Events(Log(), before.size()), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(Count(Log()), Count(before) + 3);
  EXPECT_FALSE(Spooled());
  // The count stays at zero here. If it went below, a later suspension would fail to hold events.
  ASSERT_TRUE(emu::SystemLogResume(&err_)) << "a resume with nothing suspended changes nothing";
  EXPECT_EQ(emu::SystemLogSuspensions(), 0U);
}

TEST_F(SystemLog, WithoutALogAlongDpathEventsWaitForIt) {
  const std::string path = station_.Host("OS2\\SYSTEM\\LOG0001.DAT");
  const std::string before = Log();
  // With the file renamed, the search along DPATH finds no log. Recording still succeeds, because
  // the event goes to the spool.
  fs::rename(path, path + ".away");
  EXPECT_TRUE(emu::SystemLogRecord("while the log is away"));
  EXPECT_TRUE(Spooled());
  fs::rename(path + ".away", path);
  // This second event also brings the held one into the log, and the held one must come first to
  // keep the order of recording.
  EXPECT_TRUE(emu::SystemLogRecord("after it is back"));
  EXPECT_EQ(Events(Log(), before.size()),
            (std::vector<std::string>{"while the log is away", "after it is back"}));
}

TEST_F(SystemLog, AnEmptyLogGetsAHeaderFirst) {
  // The file exists but has no bytes, so the header must be written before the first record, and
  // the count starts from zero.
  ASSERT_TRUE(WriteBytes(station_.Host("OS2\\SYSTEM\\LOG0001.DAT"), ""));
  ASSERT_TRUE(emu::SystemLogRecord("first"));
  const std::string log = Log();
  ASSERT_EQ(log.size(), emu::kSystemLogHeaderSize + emu::kSystemLogRecordSize);
  EXPECT_EQ(log.substr(0, 16), "SYSTEM ERROR LOG");
  EXPECT_EQ(Count(log), 1U);
  EXPECT_EQ(Events(log, emu::kSystemLogHeaderSize), std::vector<std::string>{"first"});
}

// Four threads record 50 events each, while a fifth runs the system log program 20 times over to
// suspend and resume. The suspensions come from other processes, so the log has to be guarded
// between processes as well as between threads.
TEST_F(SystemLog, NoEventIsLostWhileOthersSuspendAndResume) {
  const std::string before = Log();
  constexpr int kWriters = 4;
  constexpr int kEvents = 50;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([w] {
      for (int i = 0; i < kEvents; ++i)
        emu::SystemLogRecord("w" + std::to_string(w) + "-" + std::to_string(i));
    });
  }
  threads.emplace_back([this] {
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(SysLog("/S", station_.dir()), 0);
      // Each round ends with a resume, so no suspension is left in force when the threads are
      // done.
      EXPECT_EQ(SysLog("/R", station_.dir()), 0);
    }
  });
  // The log may be read only after every thread has ended; before that, events could still be on
  // their way or in the spool.
  for (std::thread& t : threads) t.join();
  const std::vector<std::string> events = Events(Log(), before.size());
  EXPECT_EQ(events.size(), static_cast<std::size_t>(kWriters * kEvents));
  // Order is required within one writer only, since the threads may interleave freely. Were w2-7
  // missing, w2-8 would be compared with w2-7 and fail; an event written twice fails the same way.
  for (int w = 0; w < kWriters; ++w) {
    int next = 0;
    for (const std::string& e : events) {
      if (e.rfind("w" + std::to_string(w) + "-", 0) == 0) {
        EXPECT_EQ(e, "w" + std::to_string(w) + "-" + std::to_string(next))
            << "in the order recorded";
        ++next;
      }
    }
  }
  EXPECT_FALSE(Spooled());
}

TEST_F(SystemLog, TheProgramTakesOneSwitchAndItsStation) {
  ASSERT_TRUE(fs::exists(station_.Host("OS2\\SYSLOG.EXE"))) << "build the SYSLOG target first";
  EXPECT_EQ(SysLog("/S", station_.dir()), 0);
  EXPECT_EQ(emu::SystemLogSuspensions(), 1U);
  // The switch is taken in lower case too.
  EXPECT_EQ(SysLog("/r", station_.dir()), 0);
  EXPECT_EQ(emu::SystemLogSuspensions(), 0U);
  // No switch, an unknown one, two at once and one without its slash all end with status 1, apart
  // from the 2 for a missing station.
  for (const char* bad : {"", "/X", "/S /R", "S"}) EXPECT_EQ(SysLog(bad, station_.dir()), 1) << bad;
  EXPECT_EQ(SysLog("/S", station_.dir() + "/none"), 2) << "no station there";
}

// A reset clears the suspension count but must not drop what was held: the event recorded before
// it still reaches the log, ahead of the next one.
TEST_F(SystemLog, AResetOfTheStationEndsASuspensionAndTheHeldEventsFollow) {
  const std::string before = Log();
  ASSERT_TRUE(emu::SystemLogSuspend(&err_));
  ASSERT_TRUE(emu::SystemLogRecord("held"));
  ASSERT_TRUE(emu::StationResetShared(&err_)) << err_;
  EXPECT_EQ(emu::SystemLogSuspensions(), 0U);
  ASSERT_TRUE(emu::SystemLogRecord("next"));
  EXPECT_EQ(Events(Log(), before.size()), (std::vector<std::string>{"held", "next"}));
}

}  // namespace
