// The settings semaphore survives the death of a waiter, a clearer or its owner at every step
// of its protocol: a process is killed at the step (or inside the kernel's wait that follows
// it), and then the next clears end at once and wake the next waiters. Every use of the
// semaphore is another process, so a semaphore that wedges fails the test instead of hanging it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "rassrd/platform/station_objects.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_station.h"

namespace {

using Clock = std::chrono::steady_clock;

// A clear or a wake of a working semaphore takes microseconds; a wedged one never ends.
constexpr int kBoundMs = 5000;

// A station_peer run beside the test; killed by its pid if it outlives the test.
class Peer : public test::Background {
 public:
  Peer(const std::string& dir, std::vector<std::string> args)
      : Background(WithPeer(dir, std::move(args))) {}

  // Waits at most ms until its main thread sleeps in a futex wait.
  bool Asleep(int ms) const {
    const std::string wchan =
        "/proc/" + std::to_string(pid()) + "/task/" + std::to_string(pid()) + "/wchan";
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

 private:
  static std::vector<std::string> WithPeer(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {test::Bin("station_peer"), dir});
    return args;
  }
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
    victim.End(kBoundMs * 2);
    ASSERT_EQ(victim.signal(), SIGKILL) << what << ": the victim did not die at its step";
    EXPECT_EQ(Count(st.dir()), before + s.counted)
        << what << ": a clear counts whole or not at all";
    ExpectClearsWork(st.dir(), what);
  }
}

}  // namespace
