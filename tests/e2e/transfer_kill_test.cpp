// A transfer build killed with SIGKILL at many points: the target holds what was written, and
// xfer-show either finds it whole (byte for byte the file a complete build writes) or exits 1
// naming the byte where it ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/e2e/host_process.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kSizeKills = 24;  // each when the target has reached a share of its whole size
constexpr int kDelaysUs[] = {50, 200, 1000, 3000, 10000, 30000};  // and these after it appears
constexpr std::size_t kGrownSize = 1 << 20;  // of four collected files, so that writes take a while
constexpr std::size_t kTimestampAt = 10, kTimestampSize = 12;
constexpr int kPatienceMs = 30000;

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Text lines up to bytes, so that a build spends many writes on the file.
void Grow(const std::string& path, std::size_t bytes) {
  std::string text = ReadAll(path);
  for (unsigned line = 0; text.size() < bytes; ++line)
    text += "REM filler line " + std::to_string(line) + "\r\n";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

off_t SizeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class TransferKill : public ::testing::Test {
 protected:
  TransferKill() {
    for (const char* file :
         {"CONFIG.SYS", "IBMCOM/LANTRAN.LOG", "NIR/DISPLAY.CXD", "NIR/STATION.CXD"}) {
      Grow(Drive(file), kGrownSize);
    }
  }
  std::string Drive(const std::string& rel) const { return station_.dir() + "/drives/C/" + rel; }
  std::vector<std::string> Xfer(const std::string& name) const {
    return {Bin("puxras"), "--station", station_.dir(), "--direct", "xfer", "C:\\" + name};
  }

  // Starts the build of name and kills it once its target has at least `bytes` bytes (-1: at
  // once, 0: once it exists) and after_us more microseconds have passed. False when the build
  // ended first.
  bool KillBuild(const std::string& name, off_t bytes, int after_us) {
    // Killed and reaped by its pid when this returns, if it has not ended before.
    Background build(Xfer(name));
    const pid_t pid = build.pid();
    if (pid <= 0) return false;
    const std::string target = Drive(name);
    const auto start = Clock::now();
    std::optional<Clock::time_point> reached;
    for (;;) {
      build.End(0);
      if (build.ended()) break;
      const auto now = Clock::now();
      if (!reached && SizeOf(target) >= bytes) reached = now;
      if (reached && now - *reached >= std::chrono::microseconds(after_us)) break;
      if (now - start > std::chrono::milliseconds(kPatienceMs)) {
        ADD_FAILURE() << "the build of " << name << " did not reach " << bytes << " bytes";
        break;
      }
    }
    if (!build.ended()) kill(pid, SIGKILL);
    return !build.ended() || build.signal() != 0;
  }

  Station station_;
};

TEST_F(TransferKill, AKilledBuildLeavesAFileThatXferShowFindsWholeOrNamesWhereItEnds) {
  const Outcome built = RunProgram(Xfer("WHOLE.DAT"));
  ASSERT_EQ(built.code, 0) << built.out << built.err;
  const std::string whole = ReadAll(Drive("WHOLE.DAT"));
  ASSERT_GT(whole.size(), 4 * kGrownSize);
  struct Point {
    off_t bytes;
    int after_us;
  };
  std::vector<Point> points = {{-1, 0}};
  for (int k = 0; k < kSizeKills; ++k)
    points.push_back({static_cast<off_t>(whole.size() * k / kSizeKills), 0});
  for (int us : kDelaysUs) points.push_back({0, us});
  int cut = 0, complete = 0, missing = 0;
  std::set<std::size_t> ends;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const std::string name = "K" + std::to_string(k) + ".DAT";
    const bool killed = KillBuild(name, points[k].bytes, points[k].after_us);
    // A build killed while it held the workstation list's mutex costs the next scan its list
    // (owner died): a station query takes that loss, so that the next build lists them.
    RunProgram({Bin("puxras"), "--station", station_.dir(), "--direct", "station"});
    const std::string target = Drive(name);
    if (!fs::exists(target)) {
      EXPECT_EQ(points[k].bytes, -1) << name << ": the other kills wait for the file";
      ++missing;
      continue;
    }
    const std::string left = ReadAll(target);
    const Outcome shown = RunProgram({Bin("puxras"), "xfer-show", "--json", target});
    const nlohmann::json j = nlohmann::json::parse(shown.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << name << ": " << shown.err;
    if (shown.code == 0) {
      ++complete;
      EXPECT_EQ(j["verdict"], "whole") << name;
      ASSERT_EQ(left.size(), whole.size()) << name << " was taken as whole";
      EXPECT_EQ(left.substr(0, kTimestampAt), whole.substr(0, kTimestampAt)) << name;
      EXPECT_EQ(left.substr(kTimestampAt + kTimestampSize),
                whole.substr(kTimestampAt + kTimestampSize))
          << name;
      continue;
    }
    ++cut;
    ends.insert(left.size());
    EXPECT_TRUE(killed) << name << ": a build that ran to its end left a file that is not whole";
    EXPECT_EQ(shown.code, 1) << name << ": " << shown.err;
    EXPECT_EQ(j["verdict"], "cut short") << name << ": " << shown.err;
    EXPECT_EQ(j["problem"]["at"], left.size()) << name;
    EXPECT_NE(
        shown.err.find("cut short: the file ends at byte " + std::to_string(left.size()) + ","),
        std::string::npos)
        << name << ": " << shown.err;
    if (left != std::string(left.size(), '\0')) {
      EXPECT_EQ(
          whole.compare(kTimestampAt + kTimestampSize, left.size() - kTimestampAt - kTimestampSize,
                        left, kTimestampAt + kTimestampSize),
          0)
          << name << ": what was written is the start of a whole build";
    }
  }
  std::printf(
      "kills: %d cut short (at %zu different bytes), %d whole, %d before the file was made\n", cut,
      ends.size(), complete, missing);
  EXPECT_GE(cut, kSizeKills / 2) << "most kills land while the file is written";
  const Outcome after = RunProgram(Xfer("AFTER.DAT"));
  EXPECT_EQ(after.code, 0) << after.out << after.err;
  EXPECT_EQ(RunProgram({Bin("puxras"), "xfer-show", Drive("AFTER.DAT")}).code, 0)
      << "a build after the kills is whole";
}

}  // namespace
}  // namespace e2e
