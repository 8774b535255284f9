// The settings semaphore survives the death of a waiter, a clearer or its owner at every step
// of its protocol: a process is killed at the step (or inside the kernel's wait that follows
// it), and then the next clears end at once and wake the next waiters. Every use of the
// semaphore is another process, so a semaphore that wedges fails the test instead of hanging it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "rassrd/platform/station_objects.h"
#include "tests/support/temp_station.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kPeer = std::string(PUX_BIN_DIR) + "/station_peer";
// A clear or a wake of a working semaphore takes microseconds; a wedged one never ends.
constexpr int kBoundMs = 5000;

// A station_peer run beside the test, its standard output read through a pipe; killed by its
// pid if it outlives the test.
class Peer {
 public:
  Peer(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {kPeer, dir});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    out_ = out[0];
  }
  ~Peer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Waits at most ms for text in its output.
  bool Said(const std::string& text, int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (text_.find(text) == std::string::npos && Clock::now() < until) ReadSome(10);
    return text_.find(text) != std::string::npos;
  }
  // How it ended: its exit code, 128 + the signal that killed it, or -1 when it was still
  // running after ms (it is then killed).
  int End(int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > until) return -1;
      ReadSome(2);
    }
    pid_ = -1;
    while (ReadSome(0)) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Waits at most ms until its main thread sleeps in a futex wait.
  bool Asleep(int ms) const {
    const std::string wchan =
        "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/wchan";
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
      std::ifstream f(wchan);
      std::string where;
      std::getline(f, where);
      if (where.find("futex") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  const std::string& Output() const { return text_; }

 private:
  bool ReadSome(int ms) {
    pollfd p{out_, POLLIN, 0};
    if (out_ < 0 || poll(&p, 1, ms) <= 0) return false;
    char buf[256];
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n > 0) text_.append(buf, static_cast<std::size_t>(n));
    return n > 0;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

// The semaphore's clear count, as another process reads it; -1 when it could not.
long long Count(const std::string& dir) {
  Peer p(dir, {"count", kSettingsSemName});
  if (p.End(kBoundMs) != 0) return -1;
  return std::stoll(p.Output());
}

// A waiter in one process and a clear from another, twice: the clear ends, and it wakes the
// waiter. Twice, because after a waiter's death a lock-based semaphore may pass one clear and
// hang in the next.
void ExpectClearsWork(const std::string& dir, const std::string& what) {
  for (int round = 1; round <= 2; ++round) {
    Peer waiter(dir, {"wait", kSettingsSemName, std::to_string(kBoundMs)});
    ASSERT_TRUE(waiter.Said("waiting", kBoundMs))
        << what << ", round " << round << ": a waiter could not start";
    Peer clearer(dir, {"clear", kSettingsSemName});
    EXPECT_EQ(clearer.End(kBoundMs), 0) << what << ", round " << round << ": the clear did not end";
    EXPECT_EQ(waiter.End(kBoundMs), 0)
        << what << ", round " << round << ": the waiter was not woken";
  }
}

struct Step {
  const char* command;  // what the victim does: clear, wait or set
  const char* step;     // where it dies
  unsigned delay_ms;    // after reaching it: with a delay, inside the kernel's wait
  int counted;          // clears the victim leaves counted
};

constexpr Step kSteps[] = {
    {"clear", "clear_begin", 0, 0},    {"clear", "clear_end", 0, 1},
    {"wait", "wait_begin", 0, 0},      {"wait", "wait_sleeping", 0, 0},
    {"wait", "wait_sleeping", 150, 0},  // killed asleep in the kernel
    {"wait", "wait_woken", 0, 1},       // woken by one clear
    {"set", "set_begin", 0, 0},        {"set", "set_end", 0, 0},
};

TEST(SemaphoreDeath, AProcessKilledAtAnyStepLeavesTheNextClearsAndWaitsWorking) {
  test::TempStation st;
  for (const Step& s : kSteps) {
    const std::string what = std::string(s.command) + " killed at " + s.step + " + " +
                             std::to_string(s.delay_ms) + " ms";
    const long long before = Count(st.dir());
    ASSERT_GE(before, 0) << what;
    std::vector<std::string> args = {s.command, kSettingsSemName};
    if (std::string(s.command) == "wait") args.push_back(std::to_string(kBoundMs * 4));
    args.insert(args.end(), {"die", s.step, std::to_string(s.delay_ms)});
    Peer victim(st.dir(), args);
    if (std::string(s.step) == "wait_woken") {
      ASSERT_TRUE(victim.Said("waiting", kBoundMs) && victim.Asleep(kBoundMs)) << what;
      Peer clearer(st.dir(), {"clear", kSettingsSemName});
      ASSERT_EQ(clearer.End(kBoundMs), 0)
          << what << ": the clear that wakes the victim did not end";
    }
    ASSERT_EQ(victim.End(kBoundMs * 2), 128 + SIGKILL)
        << what << ": the victim did not die at its step";
    EXPECT_EQ(Count(st.dir()), before + s.counted)
        << what << ": a clear counts whole or not at all";
    ExpectClearsWork(st.dir(), what);
  }
}

}  // namespace
