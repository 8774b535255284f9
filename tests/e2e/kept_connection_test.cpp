// puxras keeps one connection for all the requests of a command; when the host closes it in
// between (here: puxras stopped past the host's idle time-out in the middle of a `get`), the
// next request goes out on a new one and the command ends as if nothing had happened.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/host_process.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 31232;
// Enough chunks that the get is still going when the test stops it after its first chunk.
constexpr std::size_t kChunks = 640;
constexpr int kIdleTimeoutMs = 200;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

off_t SizeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(KeptConnectionTest, AGetGoesOnOnANewConnectionAfterTheHostClosedTheKeptOne) {
  Station station("[transport]\nidle_timeout_ms = " + std::to_string(kIdleTimeoutMs) + "\n");
  std::string contents((kChunks - 1) * kChunk + 100, '\0');
  for (std::size_t i = 0; i < contents.size(); ++i)
    contents[i] = static_cast<char>(i * 13 + i / 509);
  std::ofstream(station.dir() + "/drives/C/BIG.DAT", std::ios::binary) << contents;
  Host host(station);
  ASSERT_TRUE(host.ready()) << host.Log();

  const std::string target = station.dir() + "-big.dat";
  const std::string puxras = Bin("puxras");
  // Killed by its pid when the test ends, whatever fails below, stopped or not.
  Background get({puxras, "--station", station.dir(), "get", "C:\\BIG.DAT", "-o", target});
  const pid_t pid = get.pid();
  ASSERT_GT(pid, 0);

  // Stopped once its first chunk is in the file being written, for longer than the host
  // waits on an idle requester.
  const std::size_t slash = target.rfind('/');
  const std::string part =
      target.substr(0, slash) + "/." + target.substr(slash + 1) + ".part-" + std::to_string(pid);
  const auto give_up = Clock::now() + std::chrono::seconds(30);
  while (SizeOf(part) < static_cast<off_t>(kChunk) && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  const off_t at_stop = SizeOf(part);
  std::this_thread::sleep_for(std::chrono::milliseconds(4 * kIdleTimeoutMs));
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  EXPECT_EQ(get.End(60000), 0);
  ASSERT_GT(at_stop, 0) << "the get had begun when it was stopped";
  ASSERT_LT(at_stop, static_cast<off_t>(contents.size()))
      << "the get was still going when it was stopped";

  EXPECT_TRUE(ReadAll(target) == contents);
  unlink(target.c_str());
  EXPECT_EQ(host.Stop(), 0) << host.Log();
  EXPECT_NE(host.Log().find("served " + std::to_string(kChunks) + " requests from 2 requesters"),
            std::string::npos)
      << host.Log();
}

}  // namespace
}  // namespace e2e
