// A crowd of requesters that do nothing useful: 200 idle ones and 50 that send a byte now and
// then, while another requester works. Its requests are answered all the same, the crowd is
// dropped after its time-outs, and the host's open files and memory come back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/host_process.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIdle = 200;
constexpr int kSlow = 50;
constexpr int kTimeoutMs = 1500;
constexpr int kSlowByteEveryMs = 400;
constexpr int kMeasured = 300;
// Time for the host to close its side of a connection the test has closed.
constexpr int kSettleMs = 200;
// Growth of the host's memory from one crowd to the next that is not a leak (pages touched
// anew by the allocator).
constexpr long kRssSlackKiB = 1024;
// Under the sanitizers freed memory is held back (ASan's quarantine, TSan's shadow), so
// resident memory says nothing there; LeakSanitizer checks the host when it ends instead.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryComparable = false;
#else
constexpr bool kMemoryComparable = true;
#endif

std::size_t OpenFiles(pid_t pid) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    ++n;
  return n;
}

long RssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

std::string Query(std::uint16_t correlation) { return Message(5, 1, correlation, 1); }

struct Round {
  double p50_ms = 0, p99_ms = 0, max_ms = 0;
  int idle_closed = 0, slow_closed = 0, worker_closed = 0;
};

// One crowd connected, a worker's requests timed while it is there, and the crowd waited out.
Round Crowd(const Station& station) {
  Round round;
  std::vector<std::unique_ptr<Requester>> idle, slow;
  for (int i = 0; i < kIdle; ++i) idle.push_back(std::make_unique<Requester>(station.Socket()));
  for (int i = 0; i < kSlow; ++i) slow.push_back(std::make_unique<Requester>(station.Socket()));
  std::atomic<bool> done{false};
  std::thread dribbling([&] {
    const std::string frame = Frame(Query(2));
    for (std::size_t at = 0; !done && at < frame.size(); ++at) {
      for (const auto& r : slow) r->Send(frame.substr(at, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(kSlowByteEveryMs));
    }
  });
  Requester worker(station.Socket());
  std::string buffer;
  std::vector<double> ms;
  for (int i = 0; i < kMeasured; ++i) {
    const auto start = Clock::now();
    if (!worker.Send(Frame(Query(static_cast<std::uint16_t>(0x1000 + i))))) break;
    if (worker.Next(&buffer, kTimeoutMs) != Requester::Got::kFrame) break;
    if (Le16(buffer, 4 + 2) != 0x1000 + i) break;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  EXPECT_EQ(ms.size(), static_cast<std::size_t>(kMeasured))
      << "the worker's requests answered and paired";
  if (!ms.empty()) {
    std::sort(ms.begin(), ms.end());
    round.p50_ms = ms[ms.size() / 2];
    round.p99_ms = ms[ms.size() * 99 / 100];
    round.max_ms = ms.back();
  }
  for (const auto& r : idle)
    round.idle_closed += r->Next(&buffer, 4 * kTimeoutMs) == Requester::Got::kClosed;
  done = true;
  dribbling.join();
  for (const auto& r : slow)
    round.slow_closed += r->Next(&buffer, 4 * kTimeoutMs) == Requester::Got::kClosed;
  round.worker_closed = worker.Next(&buffer, 4 * kTimeoutMs) == Requester::Got::kClosed;
  return round;
}

// Open files and memory are measured once the first crowd has gone: what the host keeps
// from then on (allocator caches, its threads' stacks) it reuses for the second.
TEST(HostCrowd, IdleAndSlowRequestersNeitherHoldUpOthersNorStay) {
  const std::string t = std::to_string(kTimeoutMs);
  // The whole crowd is of one user, the test's.
  Station station("[transport]\nidle_timeout_ms = " + t + "\nframe_timeout_ms = " + t +
                  "\nmax_connections_per_uid = 256\n");
  Host host(station);
  ASSERT_TRUE(host.ready()) << host.Log();
  // The socket appears before the host has finished starting (it still opens a shared object
  // and its settings file for a moment), so the count starts once a request has been answered.
  {
    Requester first(station.Socket());
    std::string buffer;
    ASSERT_TRUE(first.Send(Frame(Query(1))));
    ASSERT_EQ(first.Next(&buffer, kTimeoutMs), Requester::Got::kFrame) << host.Log();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
  const std::size_t files_start = OpenFiles(host.pid());
  const long rss_start = RssKiB(host.pid());
  std::size_t files[2];
  long rss[2];
  for (int n = 0; n < 2; ++n) {
    const Round r = Crowd(station);
    std::printf(
        "[ crowd    ] round %d, %d idle + %d slow requesters: settings query p50 %.3f ms, p99 %.3f "
        "ms, "
        "max %.3f ms\n",
        n + 1, kIdle, kSlow, r.p50_ms, r.p99_ms, r.max_ms);
    RecordProperty("p99_ms_round_" + std::to_string(n + 1), std::to_string(r.p99_ms));
    EXPECT_EQ(r.idle_closed, kIdle) << "idle requesters dropped after their time-out";
    EXPECT_EQ(r.slow_closed, kSlow) << "slow requesters dropped after their frame time-out";
    EXPECT_EQ(r.worker_closed, 1) << "the worker, idle since its last request";
    std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
    files[n] = OpenFiles(host.pid());
    rss[n] = RssKiB(host.pid());
  }
  std::printf(
      "[ crowd    ] host open files %zu, %zu, %zu; RSS %ld, %ld, %ld KiB (start, after 1, after "
      "2)\n",
      files_start, files[0], files[1], rss_start, rss[0], rss[1]);
  EXPECT_EQ(files[0], files_start);
  EXPECT_EQ(files[1], files_start);
  if (kMemoryComparable) {
    EXPECT_LT(rss[1] - rss[0], kRssSlackKiB);
  }
  EXPECT_EQ(host.Stop(), 0);
}

}  // namespace
}  // namespace e2e
