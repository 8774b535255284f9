// A stranger's flood of bare TCP connections: 256 of them, each opened again as soon as the
// host closes it, for PUX_FLOOD_SECONDS (5 unless set; docs/reliability-faults.md has the
// figures of a 60 s run). Requesters on srd.sock and keyed requesters over TCP are answered
// all along, and the host's log grows by at most 64 KiB.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/e2e/host_process.h"
#include "tests/e2e/tcp_relay.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFloodConnections = 256;
constexpr int kDefaultSeconds = 5;
constexpr std::size_t kMaxLogGrowth = 64 * 1024;
constexpr int kLocalWithinMs = 1000;
// A keyed query is a puxras process of its own: its start (slow under the sanitizers),
// handshake and answer.
constexpr int kRemoteWithinMs = 10000;
constexpr const char* kKey = "9a3c0e5b7d1f2846ac0be93d5f71c2a4869d0b3e5fa17c28d4e6b09a3f5c7e12";

int FloodSeconds() {
  const char* s = std::getenv("PUX_FLOOD_SECONDS");
  const int n = s != nullptr ? std::atoi(s) : 0;
  return n > 0 ? n : kDefaultSeconds;
}

int OpenBare(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

// Holds kFloodConnections connections that never send a byte, and opens one again whenever
// the host closes one, until stop. Counts the connections the host closed.
void Flood(int port, const std::atomic<bool>& stop, std::atomic<std::uint64_t>* closed_by_host) {
  std::vector<pollfd> fds(kFloodConnections);
  for (pollfd& p : fds) p = {OpenBare(port), POLLIN | POLLRDHUP, 0};
  while (!stop) {
    if (poll(fds.data(), fds.size(), 50) < 0) continue;
    for (pollfd& p : fds) {
      if (p.fd >= 0 && p.revents == 0) continue;
      if (p.fd >= 0) {
        char byte;
        if (recv(p.fd, &byte, 1, MSG_DONTWAIT) > 0) continue;
        close(p.fd);
        closed_by_host->fetch_add(1);
      }
      p.fd = OpenBare(port);
      p.revents = 0;
    }
  }
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

TEST(HostFlood, BareTcpConnectionsLockNobodyOutAndHardlyGrowTheLog) {
  const int seconds = FloodSeconds();
  Station station("[transport]\ntcp_address = \"127.0.0.1\"\ntcp_port = 0\n");
  const std::string keys = station.dir() + "/transport.keys";
  std::ofstream(keys) << "ops " << getuid() << " " << kKey << "\n";
  chmod(keys.c_str(), 0600);
  const std::string key_file = station.dir() + "-ops.key";
  std::ofstream(key_file) << "ops " << kKey << "\n";
  chmod(key_file.c_str(), 0600);
  Host host(station);
  ASSERT_TRUE(host.ready()) << host.Log();
  const int port = TcpPortOf(host.Log());
  ASSERT_NE(port, 0) << host.Log();
  const std::vector<std::string> remote = {
      Bin("puxras"), "--connect", "127.0.0.1:" + std::to_string(port),
      "--key-file",  key_file,    "--timeout",
      "10",          "raw"};
  const std::string query = Message(5, 1, 0x0f10, 1);

  const std::size_t log_before = host.Log().size();
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> closed_by_host{0};
  std::thread flood([&] { Flood(port, stop, &closed_by_host); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // under way before the first query
  int local_answered = 0, remote_answered = 0, rounds = 0;
  double local_max = 0, remote_max = 0;
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < until) {
    ++rounds;
    const auto start = Clock::now();
    Requester local(station.Socket());
    std::string buffer;
    if (local.Send(Frame(query)) && local.Next(&buffer, kLocalWithinMs) == Requester::Got::kFrame)
      ++local_answered;
    local_max = std::max(local_max, Ms(Clock::now() - start));
    const auto remote_start = Clock::now();
    const Outcome o = RunProgram(remote, query, kRemoteWithinMs);
    if (o.code == 0 && o.out.size() == 154) ++remote_answered;
    EXPECT_EQ(o.code, 0) << o.err;
    remote_max = std::max(remote_max, Ms(Clock::now() - remote_start));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  stop = true;
  flood.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::size_t growth = host.Log().size() - log_before;
  std::printf(
      "[ flood    ] %d s, %d bare connections: %llu closed by the host and opened again; "
      "%d of %d local and %d of %d keyed queries answered, slowest %.1f ms and %.1f ms; "
      "host log grew %zu bytes\n",
      seconds, kFloodConnections, static_cast<unsigned long long>(closed_by_host.load()),
      local_answered, rounds, remote_answered, rounds, local_max, remote_max, growth);
  EXPECT_EQ(local_answered, rounds);
  EXPECT_EQ(remote_answered, rounds);
  EXPECT_GT(closed_by_host.load(), static_cast<std::uint64_t>(kFloodConnections))
      << "the flood went on";
  EXPECT_LE(growth, kMaxLogGrowth);
  EXPECT_NE(host.Log().find("lines about refused requesters and handshakes"), std::string::npos)
      << "the lines left out are counted";
  EXPECT_EQ(host.Stop(), 0);
  unlink(key_file.c_str());
}

}  // namespace
}  // namespace e2e
