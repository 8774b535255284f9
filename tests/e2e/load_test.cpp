// Many requesters at once, and requesters that misbehave: every request answered and paired,
// nothing left over, and nobody held up by a requester that is slow, silent or gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "tests/e2e/host_process.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPatienceMs = 30000;
constexpr int kWithinASecondMs = 1000;
constexpr const char* kNothingLeft =
    "outstanding: 0 message blocks, 0 SendBlocks, 0 m32allc blocks";

std::string Query(std::uint16_t correlation) { return Message(5, 1, correlation, 1); }

TEST(HostLoad, ThirtyTwoRequestersPipeliningAThousandRequestsEachAreAllAnsweredAndPaired) {
  constexpr int kRequesters = 32;
  constexpr int kEach = 1000;
  Station station;
  Host host(station);
  ASSERT_TRUE(host.ready()) << host.Log();
  const Outcome reference =
      RunProgram({Bin("puxras"), "--station", station.dir(), "raw"}, Query(0));
  ASSERT_EQ(reference.out.size(), 154u) << reference.err;

  struct Result {
    int answered = 0;
    int unpaired = 0;  // a correlation it did not send, or got twice
    int differing = 0;
    bool timed_out = false;
  };
  std::vector<Result> results(kRequesters);
  std::vector<std::thread> threads;
  for (int k = 0; k < kRequesters; ++k) {
    threads.emplace_back([&, k] {
      Requester r(station.Socket());
      Result& res = results[static_cast<std::size_t>(k)];
      if (!r.connected()) return;
      std::thread writer([&r, k] {
        std::string frames;
        for (int i = 0; i < kEach; ++i)
          frames += Frame(Query(static_cast<std::uint16_t>(k * kEach + i + 1)));
        r.Send(frames);
      });
      std::set<std::uint16_t> seen;
      std::string buffer;
      while (res.answered < kEach) {
        if (r.Next(&buffer, kPatienceMs) != Requester::Got::kFrame) {
          res.timed_out = true;
          break;
        }
        const std::string response = buffer.substr(4);
        const std::uint16_t c = Le16(response, 2);
        const bool ours = c > k * kEach && c <= (k + 1) * kEach;
        if (!ours || !seen.insert(c).second) ++res.unpaired;
        if (response.size() != 154 || response.substr(4) != reference.out.substr(4))
          ++res.differing;
        ++res.answered;
      }
      writer.join();
    });
  }
  for (std::thread& t : threads) t.join();
  for (int k = 0; k < kRequesters; ++k) {
    const Result& res = results[static_cast<std::size_t>(k)];
    EXPECT_EQ(res.answered, kEach) << "requester " << k;
    EXPECT_EQ(res.unpaired, 0) << "requester " << k;
    EXPECT_EQ(res.differing, 0) << "requester " << k;
    EXPECT_FALSE(res.timed_out) << "requester " << k;
  }
  EXPECT_EQ(host.Stop(), 0);
  const std::string log = host.Log();
  EXPECT_NE(log.find("served 32001 requests"), std::string::npos) << log;
  EXPECT_NE(log.find(kNothingLeft), std::string::npos) << log;
}

// A requester in another process that sends its frames and then waits to be killed.
pid_t RequesterToKill(const std::string& socket, const std::string& frames) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    Requester r(socket);
    const bool sent = r.connected() && r.Send(frames);
    const char c = sent ? 'S' : 'F';
    if (write(ready[1], &c, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c = 'F';
  if (read(ready[0], &c, 1) != 1 || c != 'S') ADD_FAILURE() << "the requester to kill did not send";
  close(ready[0]);
  return pid;
}

void KillRequester(pid_t pid) {
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
}

TEST(HostLoad, VanishedSilentAndNonReadingRequestersDoNotHoldUpOthers) {
  Station station;
  Host host(station);
  ASSERT_TRUE(host.ready()) << host.Log();
  // More than the host queues for one requester, so some are still waiting when it dies.
  std::string many;
  for (int i = 0; i < 5000; ++i) many += Frame(Query(static_cast<std::uint16_t>(i)));
  const std::string half = Frame(Query(0x7777)).substr(0, 9);

  // Killed with requests in progress and half a frame after them.
  const pid_t killed_busy = RequesterToKill(station.Socket(), many + half);
  // Killed half way through its first frame.
  const pid_t killed_half = RequesterToKill(station.Socket(), half);
  // Silent from the start, and silent after half a frame.
  Requester silent(station.Socket());
  Requester half_silent(station.Socket());
  ASSERT_TRUE(half_silent.Send(half));
  // Sends a flood and never reads a response.
  Requester deaf(station.Socket());
  std::string flood;
  for (int i = 0; i < 10000; ++i) flood += Frame(Query(static_cast<std::uint16_t>(i)));
  std::thread flooding([&] { deaf.Send(flood); });
  KillRequester(killed_busy);
  KillRequester(killed_half);

  Requester steady(station.Socket());
  for (int i = 0; i < 20; ++i) {
    Requester fresh(station.Socket());
    std::string buffer;
    const auto start = Clock::now();
    ASSERT_TRUE(fresh.Send(Frame(Query(static_cast<std::uint16_t>(0x1000 + i)))));
    ASSERT_EQ(fresh.Next(&buffer, kWithinASecondMs), Requester::Got::kFrame) << "request " << i;
    EXPECT_EQ(Le16(buffer, 4 + 2), 0x1000 + i);
    ASSERT_TRUE(steady.Send(Frame(Query(static_cast<std::uint16_t>(0x2000 + i)))));
    ASSERT_EQ(steady.Next(&buffer, kWithinASecondMs), Requester::Got::kFrame) << "request " << i;
    EXPECT_EQ(Le16(buffer, 4 + 2), 0x2000 + i);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2 * kWithinASecondMs));
  }
  EXPECT_EQ(host.Stop(), 0);
  flooding.join();
  EXPECT_NE(host.Log().find(kNothingLeft), std::string::npos) << host.Log();
}

// Station queries wait for the workstation list's mutex; while a peer holds it they wait for
// seconds, and the settings queries of other requesters are answered all the same.
TEST(HostLoad, RequestsThatWaitSecondsDoNotStarveOtherRequesters) {
  constexpr int kWaiting = 8;
  constexpr std::uint16_t kStationInfo = 2;
  Station station;
  Host host(station);
  ASSERT_TRUE(host.ready()) << host.Log();
  Background holder({Bin("mutex_holder"), station.dir(), "\\SEM32\\CPLMJSS", "3000"});
  ASSERT_TRUE(holder.Said("held", 10000));
  std::vector<std::unique_ptr<Requester>> waiting;
  for (int i = 0; i < kWaiting; ++i) {
    waiting.push_back(std::make_unique<Requester>(station.Socket()));
    ASSERT_TRUE(waiting.back()->Send(
        Frame(Message(5, 1, static_cast<std::uint16_t>(0x300 + i), kStationInfo))));
  }
  std::string buffer;
  for (int i = 0; i < 10; ++i) {
    Requester quick(station.Socket());
    ASSERT_TRUE(quick.Send(Frame(Query(static_cast<std::uint16_t>(0x400 + i)))));
    ASSERT_EQ(quick.Next(&buffer, kWithinASecondMs), Requester::Got::kFrame)
        << "settings query " << i;
  }
  for (int i = 0; i < kWaiting; ++i) {
    ASSERT_EQ(waiting[static_cast<std::size_t>(i)]->Next(&buffer, kPatienceMs),
              Requester::Got::kFrame)
        << "station query " << i;
    EXPECT_EQ(Le16(buffer, 4 + 2), 0x300 + i);
  }
  EXPECT_EQ(host.Stop(), 0);
}

// Sixty-four requesters pipeline "Error Log" retrievals, each taking the system log's 2 s
// pause: they run one at a time (the station has one work file) and hold no worker while
// they wait for it, and another requester's settings queries are answered within a second,
// half a pause, all along; the retrievals go on meanwhile, a pause each.
// 64 requesters asking for "Error Log" twice each, while another asks for the settings: the
// retrievals wait for the lease in the order they came and never hold up the settings.
// said: what the host's ready line says of its loops, when the test sets them.
void ErrorLogRetrievalsAndQuickRequests(const std::string& transport, const std::string& said) {
  constexpr int kRetrievers = 64;
  constexpr int kEach = 2;
  constexpr int kQueriesForMs = 4000;
  constexpr int kFirstRound = 3;  // of the retrievers, answered within 10 s one after another
  Station station("[transport]\nmax_connections_per_uid = 128\n" + transport);
  Host host(station);
  ASSERT_TRUE(host.ready()) << host.Log();
  EXPECT_TRUE(host.Said(said, kWithinASecondMs)) << host.Log();
  const std::string chunk0 = std::string(2, '\0') + std::string("Error Log", 10);
  std::vector<std::unique_ptr<Requester>> retrievers;
  const auto start = Clock::now();
  for (int k = 0; k < kRetrievers; ++k) {
    retrievers.push_back(std::make_unique<Requester>(station.Socket()));
    std::string frames;
    for (int i = 0; i < kEach; ++i)
      frames += Frame(Message(3, 1, static_cast<std::uint16_t>(k * kEach + i), 7, chunk0));
    ASSERT_TRUE(retrievers.back()->Send(frames));
  }
  Requester quick(station.Socket());
  std::string buffer;
  double slowest = 0;
  int queries = 0;
  while (Clock::now() - start < std::chrono::milliseconds(kQueriesForMs)) {
    const auto sent = Clock::now();
    ASSERT_TRUE(quick.Send(Frame(Query(static_cast<std::uint16_t>(0x500 + queries)))));
    ASSERT_EQ(quick.Next(&buffer, kWithinASecondMs), Requester::Got::kFrame)
        << "settings query " << queries;
    EXPECT_EQ(Le16(buffer, 4 + 2), 0x500 + queries);
    slowest =
        std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
    ++queries;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  int answered = 0;
  for (const auto& r : retrievers) {
    const int left = std::max(
        0, 10000 - static_cast<int>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)
                           .count()));
    if (answered < kFirstRound && r->Next(&buffer, left) == Requester::Got::kFrame) ++answered;
  }
  std::printf(
      "[ error log ] %d requesters x %d \"Error Log\" chunk 0: %d settings queries, slowest %.1f "
      "ms\n",
      kRetrievers, kEach, queries, slowest);
  EXPECT_EQ(answered, kFirstRound) << "the retrievals are not starved";
  EXPECT_EQ(host.Stop(), 0);
}

TEST(HostLoad, ErrorLogRetrievalsLeaveTwoWorkersForQuickRequests) {
  ErrorLogRetrievalsAndQuickRequests("", "16 workers on ");
}

// The retrievers shared among loops, which read them at different moments: the first to come
// are still the first served.
TEST(HostLoad, ErrorLogRetrievalsOnSeveralLoopsWaitInTheOrderTheyCame) {
  ErrorLogRetrievalsAndQuickRequests("loops = 3\n", "16 workers on 3 loops");
}

TEST(HostLoad, RequestersThatStayIdleOrStopInAFrameAreClosedAfterTheirTimeOuts) {
  Station station("[transport]\nidle_timeout_ms = 300\nframe_timeout_ms = 300\n");
  Host host(station);
  ASSERT_TRUE(host.ready()) << host.Log();
  Requester idle(station.Socket());
  Requester halfway(station.Socket());
  ASSERT_TRUE(halfway.Send(Frame(Query(1)).substr(0, 9)));
  Requester answered(station.Socket());
  ASSERT_TRUE(answered.Send(Frame(Query(2))));
  std::string buffer;
  ASSERT_EQ(answered.Next(&buffer, kWithinASecondMs), Requester::Got::kFrame);
  for (Requester* r : {&idle, &halfway, &answered}) {
    EXPECT_EQ(r->Next(&buffer, 5000), Requester::Got::kClosed);
  }
  EXPECT_EQ(host.Stop(), 0);
  const std::string log = host.Log();
  EXPECT_NE(log.find("it was idle for"), std::string::npos) << log;
  EXPECT_NE(log.find("it has left a frame unfinished for"), std::string::npos) << log;
}

}  // namespace
}  // namespace e2e
