// Sudden death: the host killed with SIGKILL while it builds a transfer file, saves a list or
// serves a chunked retrieval, then started again; and a holder of the workstation mutex killed
// while it holds it. The station comes back whole every time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "tests/e2e/host_process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kStationInfo = 2;
constexpr std::uint16_t kFailed = 5;
constexpr std::uint32_t kMutexRequestCall = 0x10AF;
constexpr std::uint32_t kOwnerDied = 105;
constexpr int kPatienceMs = 20000;

// The response of one request, connecting until a host takes the connection (a restarted host
// first removes the srd.sock the dead one left). Empty when none came in time.
std::string Answer(const Station& station, const std::string& message) {
  const auto until = Clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (Clock::now() < until) {
    Requester r(station.Socket());
    std::string buffer;
    if (r.connected() && r.Send(Frame(message)) &&
        r.Next(&buffer, kPatienceMs) == Requester::Got::kFrame) {
      return buffer.substr(4);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

struct LogEntry {
  std::uint32_t reason, code;
};

// The entries of the station's error log (log/errors.bin): length, magic, time, pid, kind,
// reason, code, extra, location, data length, data.
std::vector<LogEntry> ErrorLog(const Station& station) {
  std::ifstream in(station.dir() + "/log/errors.bin", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<LogEntry> entries;
  for (std::size_t at = 0; at + 4 <= all.size();) {
    const std::uint32_t length = Le32(all, at);
    if (at + 4 + length > all.size() || length < 38) break;
    entries.push_back({Le32(all, at + 4 + 20), Le32(all, at + 4 + 24)});
    at += 4 + length;
  }
  return entries;
}

std::vector<std::string> Puxras(const Station& station, std::vector<std::string> args) {
  std::vector<std::string> argv = {Bin("puxras"), "--station", station.dir()};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// What a restart must find as it was: the settings record and the state list.
struct Kept {
  std::string settings, states;
  bool operator==(const Kept&) const = default;
};

Kept Look(const Station& station) {
  return {RunProgram(Puxras(station, {"settings", "--json"})).out,
          RunProgram(Puxras(station, {"states", "--json"})).out};
}

bool IsSocket(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class SuddenDeath : public ::testing::Test {
 protected:
  SuddenDeath() { host_.emplace(station_); }

  // The host killed with SIGKILL delay_ms into the command, which runs to its end; then a
  // new host. The command's outcome.
  Outcome KillDuring(const std::vector<std::string>& command, int delay_ms) {
    EXPECT_TRUE(host_->ready()) << host_->Log();
    Outcome outcome{};
    std::thread running([&] { outcome = RunProgram(command); });
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(host_->pid(), SIGKILL);
    host_.reset();
    running.join();
    EXPECT_TRUE(IsSocket(station_.Socket())) << "the dead host's srd.sock";
    host_.emplace(station_);
    return outcome;
  }

  // The restarted host answers, and what was kept is as it was.
  void ExpectRecovered(const Kept& before, const std::string& what) {
    EXPECT_FALSE(Answer(station_, Message(5, 1, 1, 1)).empty())
        << what << ": no answer after the restart";
    EXPECT_EQ(Look(station_), before) << what;
  }

  Station station_;
  std::optional<Host> host_;
};

constexpr int kDelaysMs[] = {0, 3, 10, 30};

TEST_F(SuddenDeath, AHostKilledDuringATransferBuildOrAListSaveComesBackWhole) {
  const Kept before = Look(station_);
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"a transfer-file build", {"xfer", "C:\\XFER.DAT", "--overwrite"}},
      {"a state list save", {"states", "save", "C:\\STATES.LST", "--overwrite"}},
  };
  for (const Case& c : cases) {
    for (int delay : kDelaysMs) {
      const std::string what =
          std::string(c.what) + " killed after " + std::to_string(delay) + " ms";
      KillDuring(Puxras(station_, c.args), delay);
      ExpectRecovered(before, what);
      const Outcome again = RunProgram(Puxras(station_, c.args));
      EXPECT_EQ(again.code, 0) << what << ": the same request after the restart: " << again.err;
    }
  }
}

// Big enough that a retrieval is still under way when its host is killed, on a fast machine too.
constexpr std::size_t kBigSize = 96 << 20;

TEST_F(SuddenDeath, AHostKilledDuringARetrievalLeavesNoFileThatLooksComplete) {
  const Kept before = Look(station_);
  {
    std::ofstream big(station_.dir() + "/drives/C/BIG.DAT", std::ios::binary);
    big << std::string(kBigSize, 'x');
  }
  const fs::path out = station_.dir() + "-out";
  fs::create_directory(out);
  const std::string target = (out / "BIG.DAT").string();
  int cut = 0;
  for (int delay : {10, 30, 100}) {
    const std::string what = "a retrieval killed after " + std::to_string(delay) + " ms";
    const Outcome got = KillDuring(Puxras(station_, {"get", "C:\\BIG.DAT", "-o", target}), delay);
    if (got.code == 0) {
      EXPECT_EQ(fs::file_size(target), std::uintmax_t{kBigSize})
          << what << ": finished before the kill";
      fs::remove(target);
    } else {
      ++cut;
    }
    EXPECT_TRUE(fs::is_empty(out)) << what << ": neither the file nor a part of it is left";
    ExpectRecovered(before, what);
  }
  EXPECT_GT(cut, 0) << "no retrieval was in progress when its host died";
  const Outcome again = RunProgram(Puxras(station_, {"get", "C:\\BIG.DAT", "-o", target}));
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(fs::file_size(target), std::uintmax_t{kBigSize});
  fs::remove_all(out);
}

TEST_F(SuddenDeath, AKilledHolderOfTheWorkstationMutexFailsOneRequestAndNotTheNext) {
  ASSERT_TRUE(host_->ready()) << host_->Log();
  {
    Background holder({Bin("mutex_holder"), station_.dir(), "\\SEM32\\CPLMJSS", "600000"});
    ASSERT_TRUE(holder.Said("held", 10000));
  }
  const std::string failed = Answer(station_, Message(5, 1, 7, kStationInfo));
  ASSERT_GE(failed.size(), 10U);
  EXPECT_EQ(Le16(failed, 4), kFailed);
  const std::vector<LogEntry> log = ErrorLog(station_);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().reason, kMutexRequestCall);
  EXPECT_EQ(log.back().code, kOwnerDied);
  const std::string next = Answer(station_, Message(5, 1, 8, kStationInfo));
  ASSERT_GE(next.size(), 10U);
  EXPECT_EQ(Le16(next, 4), 0) << "the next request gets the list";
  EXPECT_EQ(ErrorLog(station_).size(), log.size());
}

}  // namespace
}  // namespace e2e
