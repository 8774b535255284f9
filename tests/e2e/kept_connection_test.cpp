// puxras keeps one connection for all the requests of a command; when the host closes it in
// between (here: puxras stopped past the host's idle time-out in the middle of a `get`), the
// next request goes out on a new one and the command ends as if nothing had happened.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/host_process.h"

extern char** environ;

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

// Waits for pid to end, at most timeout; its exit code, or -1.
int WaitFor(pid_t pid, std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
  std::vector<std::string> args = {puxras,        "--station", station.dir(), "get",
                                   "C:\\BIG.DAT", "-o",        target};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, puxras.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  // Whatever fails below, the child does not outlive the test, stopped or not.
  struct Reaper {
    pid_t& pid;
    ~Reaper() {
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid};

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
  EXPECT_EQ(WaitFor(pid, std::chrono::seconds(60)), 0);
  pid = -1;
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
