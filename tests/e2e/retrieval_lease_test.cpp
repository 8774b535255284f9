// Retrievals at once on one station: each requester's chunks come from its own file whatever
// road it takes (srd.sock, TCP, --direct), and a retrieval whose lease lapsed to another is
// closed, never given the other file's bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "rassrd/platform/bytes.h"
#include "tests/e2e/host_process.h"
#include "tests/e2e/tcp_relay.h"

namespace e2e {
namespace {

constexpr std::size_t kChunk = 31232;
constexpr std::uint8_t kChunkType = 3;
constexpr std::uint16_t kFileFunction = 7;
constexpr const char* kKey = "6ad1e07f19a2d846ee0b7c31f4a95d2687c1e04a3bb92f60d58e17a4c6093f2e";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WritePrivate(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  chmod(path.c_str(), 0600);
}

// Contents no two files share at any offset: each byte depends on the file's seed.
std::string Contents(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>((i * (2 * seed + 3)) + i / 509 + seed * 41);
  return s;
}

std::string ChunkRequest(std::uint16_t index, const std::string& name = "") {
  std::string body;
  AppendU16(&body, index);
  if (index == 0) body += name + '\0';
  return Frame(Message(kChunkType, 1, index, kFileFunction, body));
}

class RetrievalLeaseTest : public ::testing::Test {
 protected:
  explicit RetrievalLeaseTest(const std::string& transport = "")
      : station_("[transport]\ntcp_address = \"127.0.0.1\"\ntcp_port = 0\n" + transport) {
    WritePrivate(station_.dir() + "/transport.keys",
                 "lease-ops " + std::to_string(getuid()) + " " + kKey + "\n");
    WritePrivate(key_file_, std::string("lease-ops ") + kKey + "\n");
  }
  ~RetrievalLeaseTest() override { unlink(key_file_.c_str()); }

  // A file of its own for each requester, sized so that all the waits end well within the
  // time-out.
  std::string PutFile(unsigned i, std::size_t size) {
    const std::string name = "LEASE" + std::to_string(i) + ".DAT";
    std::ofstream(station_.dir() + "/drives/C/" + name, std::ios::binary) << Contents(size, i);
    return "C:\\" + name;
  }

  Station station_;
  const std::string key_file_ = station_.dir() + "-lease.key";
};

TEST_F(RetrievalLeaseTest, RetrievalsAtOnceEachGetTheirOwnFileOnEveryRoad) {
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  const int port = TcpPortOf(host.Log());
  ASSERT_NE(port, 0) << host.Log();
  for (const unsigned requesters : {2u, 8u}) {
    SCOPED_TRACE(std::to_string(requesters) + " requesters");
    std::vector<std::vector<std::string>> argvs;
    std::vector<std::string> copies;
    std::vector<std::size_t> sizes;
    for (unsigned i = 0; i < requesters; ++i) {
      sizes.push_back(6 * kChunk + 977 * i + 13);
      const std::string name = PutFile(i, sizes.back());
      copies.push_back(station_.dir() + "-copy" + std::to_string(i));
      // One of them in process, half the others over TCP, the rest on srd.sock.
      std::vector<std::string> argv = {Bin("puxras")};
      if (i == 0) {
        argv.insert(argv.end(), {"--station", station_.dir(), "--direct"});
      } else if (i % 2 == 1) {
        argv.insert(argv.end(),
                    {"--connect", "127.0.0.1:" + std::to_string(port), "--key-file", key_file_});
      } else {
        argv.insert(argv.end(), {"--station", station_.dir()});
      }
      argv.insert(argv.end(), {"get", name, "-o", copies.back()});
      argvs.push_back(argv);
    }
    std::vector<Outcome> outcomes(requesters);
    std::vector<std::thread> runs;
    for (unsigned i = 0; i < requesters; ++i) {
      runs.emplace_back([&, i] { outcomes[i] = RunProgram(argvs[i]); });
    }
    for (std::thread& t : runs) t.join();
    for (unsigned i = 0; i < requesters; ++i) {
      EXPECT_EQ(outcomes[i].code, 0) << i << ": " << outcomes[i].err;
      EXPECT_TRUE(ReadAll(copies[i]) == Contents(sizes[i], i))
          << "requester " << i << " got another file's bytes";
      unlink(copies[i].c_str());
    }
  }
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

class LapsedLeaseTest : public RetrievalLeaseTest {
 protected:
  LapsedLeaseTest() : RetrievalLeaseTest("lease_idle_ms = 1500\n") {}
};

TEST_F(LapsedLeaseTest, ARetrievalThatLostItsLeaseIsClosedWithoutTheOtherFile) {
  const std::string first = PutFile(1, 4 * kChunk);
  const std::string second = PutFile(2, 3 * kChunk + 5);
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  Requester idle(station_.Socket());
  ASSERT_TRUE(idle.connected());
  std::string buffer;
  ASSERT_TRUE(idle.Send(ChunkRequest(0, first)));
  ASSERT_EQ(idle.Next(&buffer, 10000), Requester::Got::kFrame);
  ASSERT_EQ(Le16(buffer, 4 + 4), 0) << "chunk 0 of the first file";
  // The host publishes its counters every 100 ms: status names the holder soon.
  nlohmann::json lease;
  for (int i = 0; i < 20 && !(lease.is_object() && lease["holder"].is_object()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Outcome status =
        RunProgram({Bin("puxstation"), "--station", station_.dir(), "status", "--json"});
    ASSERT_EQ(status.code, 0) << status.err;
    lease = nlohmann::json::parse(status.out)["retrieval_lease"];
  }
  ASSERT_TRUE(lease["held"].get<bool>()) << lease.dump();
  EXPECT_EQ(lease["holder"]["uid"].get<std::uint64_t>(), getuid()) << lease.dump();
  EXPECT_EQ(lease["waiters"].get<std::uint64_t>(), 0u) << lease.dump();

  // Another retrieval waits for the lease until the idle one's lapses, then runs to its end;
  // the wait, longer than its time-out, does not count against it.
  const std::string copy = station_.dir() + "-second";
  const Outcome got = RunProgram(
      {Bin("puxras"), "--station", station_.dir(), "--timeout", "0.2", "get", second, "-o", copy});
  EXPECT_EQ(got.code, 0) << got.err;
  EXPECT_NE(got.err.find("waiting for another retrieval on the station"), std::string::npos)
      << got.err;
  EXPECT_TRUE(ReadAll(copy) == Contents(3 * kChunk + 5, 2));
  unlink(copy.c_str());

  // The idle requester's next chunk is never handed over: its connection closes.
  ASSERT_TRUE(idle.Send(ChunkRequest(1)));
  EXPECT_EQ(idle.Next(&buffer, 10000), Requester::Got::kClosed)
      << "got a frame of " << buffer.size() << " bytes";
  EXPECT_EQ(host.Stop(), 0) << host.Log();
  EXPECT_NE(host.Log().find("lost the retrieval lease: it asked for no chunk within lease_idle_ms"),
            std::string::npos)
      << host.Log();
}

class RotatingLeaseTest : public RetrievalLeaseTest {
 protected:
  RotatingLeaseTest() : RetrievalLeaseTest("lease_hold_ms = 0\n") {}
};

// With no time to hold the lease while another waits, two gets take it from each other after
// every chunk: each starts again once, and then either ends with its own file or says plainly
// that another retrieval took the work file; never does one end with the other's bytes.
TEST_F(RotatingLeaseTest, GetsThatLoseTheirLeaseStartAgainOnceOrSaySo) {
  constexpr std::size_t kSizes[] = {24 * kChunk + 7, 24 * kChunk + 901};
  std::vector<std::string> names;
  for (unsigned i = 0; i < 2; ++i) names.push_back(PutFile(i, kSizes[i]));
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  Outcome outcomes[2];
  std::vector<std::thread> runs;
  for (unsigned i = 0; i < 2; ++i) {
    runs.emplace_back([&, i] {
      outcomes[i] = RunProgram({Bin("puxras"), "--station", station_.dir(), "get", names[i], "-o",
                                station_.dir() + "-copy" + std::to_string(i)});
    });
  }
  for (std::thread& t : runs) t.join();
  int done = 0;
  for (unsigned i = 0; i < 2; ++i) {
    const std::string copy = station_.dir() + "-copy" + std::to_string(i);
    if (outcomes[i].code == 0) {
      ++done;
      EXPECT_TRUE(ReadAll(copy) == Contents(kSizes[i], i))
          << "get " << i << " ended with another file's bytes";
    } else {
      EXPECT_EQ(outcomes[i].code, 1) << outcomes[i].err;
      EXPECT_NE(outcomes[i].err.find("another retrieval took the station's work file"),
                std::string::npos)
          << outcomes[i].err;
      EXPECT_EQ(access(copy.c_str(), F_OK), -1) << "a failed get leaves no file";
    }
    unlink(copy.c_str());
  }
  EXPECT_GE(done, 1) << "the last one left holding the lease ends with its file";
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

}  // namespace
}  // namespace e2e
