// The host's memory under pressure: requesters that pipeline chunk requests and never read
// stay within the bound on what waits for each, and everybody else is answered all the while;
// an allocation of the handler that fails costs its request the answer and nothing more.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "rassrd/platform/bytes.h"
#include "tests/e2e/host_process.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 31232;
constexpr std::size_t kChunks = 64;
// The bound on a requester's waiting responses, and the frame of one full chunk response
// (count, prefix, header, chunk fields and data) that may go over it.
constexpr std::uint64_t kWaitingBound = 1 << 20;
constexpr std::uint64_t kWaitingTotalBound = 64 << 20;
constexpr std::uint64_t kChunkResponseFrame = 4 + 4 + 14 + kChunk;
constexpr int kWithinASecondMs = 1000;
constexpr auto kRunFor = std::chrono::seconds(6);
constexpr auto kSettleFor = std::chrono::seconds(30);

std::string ChunkRequest(std::uint16_t correlation, std::uint16_t index,
                         const std::string& name = "") {
  std::string body;
  AppendU16(&body, index);
  if (index == 0) body += name + std::string(1, '\0');
  return Message(3, 1, correlation, 1, body);
}

// A line of /proc/PID/status, in KiB ("VmRSS", "VmHWM"); -1 when unreadable.
long ProcKib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// The error log's entries as (kind, reason) pairs (format: emu/suite/error_log.h).
std::vector<std::pair<std::uint32_t, std::uint32_t>> ErrorKinds(const Station& station) {
  std::ifstream in(station.dir() + "/log/errors.bin", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  const std::string log = s.str();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (std::size_t at = 0; at + 4 <= log.size();) {
    const std::uint32_t length = Le32(log, at);
    if (at + 4 + length > log.size() || length < 28) break;
    out.emplace_back(Le32(log, at + 4 + 16), Le32(log, at + 4 + 20));
    at += 4 + length;
  }
  return out;
}

nlohmann::json HostCounters(const Station& station) {
  const Outcome o = RunProgram({Bin("puxstation"), "--station", station.dir(), "status", "--json"});
  if (o.code != 0) return nullptr;
  return nlohmann::json::parse(o.out)["host_counters"];
}

// A flood of non-reading requesters: how many, and how many chunk requests each sends.
struct Flood {
  int deaf;
  int each;
};

void PrintTo(const Flood& f, std::ostream* os) { *os << f.deaf << " x " << f.each; }

class HostMemoryFlood : public ::testing::TestWithParam<Flood> {};

TEST_P(HostMemoryFlood, NonReadingPipelinersStayWithinTheBoundsAndOthersAreAnswered) {
  const Flood flood = GetParam();
  // Every requester below is this test's user. The retrieval lease goes round: a holder that
  // leaves its answers unread loses it to the next as soon as others wait, once it is at its
  // bound or has asked for nothing more, so each fills what it can.
  Station station("[transport]\nmax_connections_per_uid = 256\n");
  std::string contents(kChunks * kChunk + 100, '\0');
  for (std::size_t i = 0; i < contents.size(); ++i)
    contents[i] = static_cast<char>(i * 7 + i / 311);
  std::ofstream(station.dir() + "/drives/C/BIG.DAT", std::ios::binary) << contents;
  Host host(station);
  ASSERT_TRUE(host.ready()) << host.Log();
  const long rss_idle = ProcKib(host.pid(), "VmRSS");

  // The work file every chunk request below reads; none of them reaches its end.
  {
    Requester first(station.Socket());
    ASSERT_TRUE(first.Send(Frame(ChunkRequest(1, 0, "C:\\BIG.DAT"))));
    std::string buffer;
    ASSERT_EQ(first.Next(&buffer, 30000), Requester::Got::kFrame);
    ASSERT_EQ(buffer.size(), 4 + 14 + kChunk) << "a full first chunk";
  }
  std::string frames;
  for (int i = 0; i < flood.each; ++i) {
    frames += Frame(ChunkRequest(static_cast<std::uint16_t>(i),
                                 static_cast<std::uint16_t>(1 + i % (kChunks - 2))));
  }
  std::vector<std::unique_ptr<Requester>> deaf;
  for (int k = 0; k < flood.deaf; ++k) {
    deaf.push_back(std::make_unique<Requester>(station.Socket()));
    ASSERT_TRUE(deaf.back()->connected());
  }
  std::vector<std::thread> senders;
  for (int k = 0; k < flood.deaf; ++k) {
    senders.emplace_back([&deaf, &frames, k] { deaf[static_cast<std::size_t>(k)]->Send(frames); });
  }

  long rss_most = 0;
  int queries = 0;
  Clock::duration slowest{};
  const auto until = Clock::now() + kRunFor;
  while (Clock::now() < until) {
    Requester asker(station.Socket());
    const auto start = Clock::now();
    ASSERT_TRUE(asker.Send(Frame(Message(5, 1, static_cast<std::uint16_t>(0x4000 + queries), 1))));
    std::string buffer;
    ASSERT_EQ(asker.Next(&buffer, kWithinASecondMs), Requester::Got::kFrame)
        << "query " << queries << "\n"
        << host.Log();
    EXPECT_EQ(Le16(buffer, 4 + 2), 0x4000 + queries);
    slowest = std::max(slowest, Clock::now() - start);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kWithinASecondMs));
    rss_most = std::max(rss_most, ProcKib(host.pid(), "VmRSS"));
    ++queries;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // On a loaded machine the senders may still be writing when the queries end: give the flood
  // time to reach its bound before judging the counters.
  const bool per_requester_bound =
      static_cast<std::uint64_t>(flood.deaf) * kWaitingBound < kWaitingTotalBound;
  const auto flood_reached_its_bound = [&](const nlohmann::json& c) {
    if (!c.is_object() || !c.contains("requesters")) return false;
    if (!per_requester_bound)
      return c["counts"]["waiting_bytes_total_max"].get<std::uint64_t>() >= kWaitingTotalBound;
    int full = 0;
    for (const nlohmann::json& r : c["requesters"])
      full += r["waiting_bytes_max"].get<std::uint64_t>() >= kWaitingBound;
    return full == flood.deaf;
  };
  nlohmann::json counters = HostCounters(station);
  for (const auto settle = Clock::now() + kSettleFor;
       !flood_reached_its_bound(counters) && Clock::now() < settle;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    counters = HostCounters(station);
  }
  ASSERT_TRUE(counters.is_object()) << host.Log();
  ASSERT_TRUE(counters["published"].get<bool>()) << counters.dump();
  EXPECT_TRUE(counters["current"].get<bool>()) << "written by the running host";
  int filled = 0;
  for (const nlohmann::json& r : counters["requesters"]) {
    const auto most = r["waiting_bytes_max"].get<std::uint64_t>();
    EXPECT_LE(most, kWaitingBound + kChunkResponseFrame) << r.dump();
    if (most >= kWaitingBound) ++filled;
  }
  const auto total_most = counters["counts"]["waiting_bytes_total_max"].get<std::uint64_t>();
  EXPECT_LE(counters["counts"]["waiting_bytes_max"].get<std::uint64_t>(),
            kWaitingBound + kChunkResponseFrame);
  EXPECT_LE(total_most,
            kWaitingTotalBound + static_cast<std::uint64_t>(flood.deaf + 1) * kChunkResponseFrame);
  if (per_requester_bound) {
    EXPECT_EQ(filled, flood.deaf) << "every non-reading requester had its bound's worth waiting";
  } else {
    EXPECT_GE(total_most, kWaitingTotalBound) << "the flood reached the host-wide bound";
  }
  EXPECT_EQ(counters["counts"]["messages_dropped"].get<std::uint64_t>(), 0u);
  for (const auto& entry : ErrorKinds(station)) {
    EXPECT_NE(entry.first, 2u) << "no allocation of the handler failed";
  }

  std::printf(
      "%d non-reading requesters x %d chunk requests: host resident size %ld KiB idle, at most "
      "%ld KiB seen (peak %ld KiB); most bytes waiting for one requester %llu, for all %llu "
      "(%d of them filled to 1 MiB); %d settings queries answered, the slowest in %.2f ms\n",
      flood.deaf, flood.each, rss_idle, rss_most, ProcKib(host.pid(), "VmHWM"),
      static_cast<unsigned long long>(counters["counts"]["waiting_bytes_max"].get<std::uint64_t>()),
      static_cast<unsigned long long>(total_most), filled, queries,
      std::chrono::duration<double, std::milli>(slowest).count());
  for (std::thread& t : senders) t.join();
  deaf.clear();
  EXPECT_EQ(host.Stop(), 0) << host.Log();
  EXPECT_NE(host.Log().find("outstanding: 0 message blocks, 0 SendBlocks, 0 m32allc blocks"),
            std::string::npos)
      << host.Log();
}

// Eight requesters each far past their own bound; then more of them than the host-wide bound
// lets fill theirs (without it, their answers would take the whole private area).
INSTANTIATE_TEST_SUITE_P(Floods, HostMemoryFlood, ::testing::Values(Flood{8, 3000}, Flood{128, 40}),
                         [](const ::testing::TestParamInfo<Flood>& f) {
                           return std::to_string(f.param.deaf) + "_requesters_" +
                                  std::to_string(f.param.each) + "_requests";
                         });

// Every m32allc of the host fails from the start: each settings query goes unanswered and
// leaves one entry of kind 2 (the suite), reason 2 (no memory); the host stays up and stops
// cleanly.
TEST(HostMemory, AFailedAllocationOfTheHandlerLeavesNoAnswerAndOneErrorLogEntry) {
  constexpr std::uint32_t kKindSuite = 2;
  constexpr std::uint32_t kReasonNoMemory = 2;
  constexpr int kQueries = 3;
  Station station("[[faults]]\nop = 'm32allc'\nnth = 1\ncode = 8\nevery_after = true\n");
  Host host(station);
  ASSERT_TRUE(host.ready()) << host.Log();
  const std::size_t before = ErrorKinds(station).size();
  Requester r(station.Socket());
  for (int i = 0; i < kQueries; ++i) {
    ASSERT_TRUE(r.Send(Frame(Message(5, 1, static_cast<std::uint16_t>(i + 1), 1))));
    std::string buffer;
    EXPECT_EQ(r.Next(&buffer, 500), Requester::Got::kTimedOut) << "query " << i;
  }
  const auto entries = ErrorKinds(station);
  ASSERT_EQ(entries.size(), before + kQueries) << host.Log();
  for (std::size_t i = before; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i], std::make_pair(kKindSuite, kReasonNoMemory)) << i;
  }
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

}  // namespace
}  // namespace e2e
