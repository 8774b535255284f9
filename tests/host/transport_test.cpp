// The SRD host seen from the module's seat (a stand-in mailslot in this process): when sends
// are completed, how requesters share the workers, and what the time-outs spare.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "emu/host/srd_host.h"
#include "emu/host/transport_config.h"
#include "emu/station/config.h"
#include "emu/os/tiled_area.h"
#include "emu/suite/srd_service.h"
#include "tests/host/fake_mailslot.h"
#include "tests/host/tls_requester.h"
#include "tests/support/srd_requester.h"
#include "tests/support/temp_station.h"

namespace {

using test::Requester;
using test::srd::Frame;
using test::srd::Le16;
using test::srd::Le32;
using Clock = std::chrono::steady_clock;

constexpr int kPatienceMs = 10000;
constexpr int kWithinASecondMs = 1000;

class TransportTest : public ::testing::Test {
 protected:
  // keys: the station's transport.keys, when TCP is configured.
  void Serve(const std::string& transport = "", const std::string& keys = "") {
    station_ = std::make_unique<test::TempStation>("[transport]\n" + transport);
    if (!keys.empty()) {
      const std::string path = station_->dir() + "/transport.keys";
      std::ofstream(path) << keys;
      chmod(path.c_str(), 0600);
    }
    emu::host::TransportConfig cfg;
    std::string err;
    ASSERT_TRUE(emu::host::LoadTransportConfig(station_->dir(), &cfg, &err)) << err;
    host_ = std::make_unique<emu::host::SrdHost>(cfg);
    emu::SrdInstallTransport(host_.get());
    ASSERT_EQ(fake::RegisterMailslot(), emu::kSrdDone);
    ASSERT_TRUE(host_->OpenMailslot(&err)) << err;
    ASSERT_TRUE(host_->StartServing(&err)) << err;
  }

  void TearDown() override {
    if (host_ != nullptr) {
      host_->StopServing();
      host_->CloseMailslot();
      emu::SrdInstallTransport(nullptr);
      host_.reset();
    }
    station_.reset();
  }

  std::string Socket() const { return station_->dir() + "/srd.sock"; }

  // The tally once no send is waiting for its completion (at most a few seconds).
  static fake::Tally Settled() {
    fake::Tally t = fake::Snapshot();
    for (int i = 0; i < 500 && t.pending != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      t = fake::Snapshot();
    }
    return t;
  }

  // Eight requesters with fifty requests each: every answer comes to its own requester in
  // order, with its own sender value, and every send is completed once, after its hand-over.
  void ExpectEverySendCompletedOnceInOrder() {
    constexpr int kRequesters = 8;
    constexpr int kEach = 50;
    std::vector<std::unique_ptr<Requester>> rs;
    for (int k = 0; k < kRequesters; ++k) {
      rs.push_back(std::make_unique<Requester>(Socket()));
      std::string frames;
      // The hand-over lingers after its send, so an early completion would be seen.
      for (int i = 0; i < kEach; ++i)
        frames += Frame(fake::Request(static_cast<std::uint16_t>(k * kEach + i), 0, 2), 0xDEADBEEF);
      ASSERT_TRUE(rs.back()->Send(frames));
    }
    std::set<std::uint32_t> senders;
    for (int k = 0; k < kRequesters; ++k) {
      std::set<std::uint32_t> own;
      for (int i = 0; i < kEach; ++i) {
        std::string buffer;
        ASSERT_EQ(rs[static_cast<std::size_t>(k)]->Next(&buffer, kPatienceMs),
                  Requester::Got::kFrame);
        EXPECT_EQ(Le16(buffer, 4 + 2), k * kEach + i) << "one requester's responses keep its order";
        own.insert(Le32(buffer, 4 + 10));
        EXPECT_EQ(Le32(buffer, 4 + 14), getuid()) << "the prefix is the proven uid";
      }
      EXPECT_EQ(own.size(), 1u) << "one sender value per connection";
      senders.insert(*own.begin());
    }
    EXPECT_EQ(senders.size(), static_cast<std::size_t>(kRequesters));
    const fake::Tally t = Settled();
    EXPECT_EQ(t.sends, kRequesters * kEach);
    EXPECT_EQ(t.completions, t.sends);
    EXPECT_EQ(t.faults, 0);
    for (u16 rc : t.send_codes) EXPECT_EQ(rc, emu::kSrdDone);
    const emu::host::HostCounts c = host_->Counts();
    EXPECT_EQ(c.transport.sends_outstanding, 0u);
    EXPECT_EQ(c.messages_outstanding, 0u);
  }

  std::unique_ptr<test::TempStation> station_;
  std::unique_ptr<emu::host::SrdHost> host_;
};

TEST_F(TransportTest, EverySendIsCompletedOnceAndOnlyAfterItsHandOverHasReturned) {
  Serve();
  ExpectEverySendCompletedOnceInOrder();
}

// The requesters shared among loops, each answering its own: the same order and completions.
TEST_F(TransportTest, RequestersOfSeveralLoopsKeepTheirOrderAndCompletions) {
  Serve("loops = 3");
  ExpectEverySendCompletedOnceInOrder();
}

TEST_F(TransportTest, RequestsThatWaitHoldOneWorkerPerRequesterAndNeverTheOthers) {
  Serve("workers = 3");
  // One requester with five waiting requests in a row, another with one: two workers busy.
  Requester patient(Socket());
  std::string frames;
  for (int i = 0; i < 5; ++i) frames += Frame(fake::Request(static_cast<std::uint16_t>(i), 1500));
  ASSERT_TRUE(patient.Send(frames));
  Requester other(Socket());
  ASSERT_TRUE(other.Send(Frame(fake::Request(9, 1500))));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int i = 0; i < 5; ++i) {
    Requester quick(Socket());
    ASSERT_TRUE(quick.Send(Frame(fake::Request(static_cast<std::uint16_t>(100 + i)))));
    std::string buffer;
    ASSERT_EQ(quick.Next(&buffer, kWithinASecondMs), Requester::Got::kFrame) << i;
  }
}

TEST_F(TransportTest, RequestersReadBesideOneThatHoldsTheLoopAreAnsweredMeanwhile) {
  Serve("workers = 3");
  // A quick request that pauses after all, and others sent at once behind it: the loop reads
  // them one by one and answers each as it reads it, so it is taken over in the pause with
  // some of them read by its round and not yet taken in, which the loop that takes over reads.
  Requester pausing(Socket());
  std::vector<std::unique_ptr<Requester>> others;
  for (int i = 0; i < 6; ++i) others.push_back(std::make_unique<Requester>(Socket()));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(pausing.Send(Frame(fake::Request(1, 1500))));
  for (std::size_t i = 0; i < others.size(); ++i) {
    ASSERT_TRUE(others[i]->Send(Frame(fake::Request(static_cast<std::uint16_t>(100 + i)))));
  }
  std::string buffer;
  for (std::size_t i = 0; i < others.size(); ++i) {
    ASSERT_EQ(others[i]->Next(&buffer, kWithinASecondMs), Requester::Got::kFrame) << i;
    EXPECT_EQ(Le16(buffer, 4 + 2), 100 + i);
  }
  ASSERT_EQ(pausing.Next(&buffer, kPatienceMs), Requester::Got::kFrame);
  EXPECT_EQ(Le16(buffer, 4 + 2), 1);
}

TEST_F(TransportTest, AnAnswerIsNotHeldBackByASlowRequestBehindIt) {
  Serve();
  // Both in one write, so one worker's turn takes them in a row; the first answer must not
  // wait for the turn to end with the second.
  Requester r(Socket());
  ASSERT_TRUE(r.Send(Frame(fake::Request(1)) + Frame(fake::Request(2, 1500))));
  const auto start = Clock::now();
  std::string buffer;
  ASSERT_EQ(r.Next(&buffer, kPatienceMs), Requester::Got::kFrame);
  EXPECT_EQ(Le16(buffer, 4 + 2), 1);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  ASSERT_EQ(r.Next(&buffer, kPatienceMs), Requester::Got::kFrame);
  EXPECT_EQ(Le16(buffer, 4 + 2), 2);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1400));
}

TEST_F(TransportTest, ASendForARequesterThatHasGoneIsCompletedAfterItsHandOver) {
  Serve();
  {
    Requester gone(Socket());
    ASSERT_TRUE(gone.Send(Frame(fake::Request(1, 300, 20))));
    // Gone while the hand-over waits before its send.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  fake::Tally t = fake::Snapshot();
  for (int i = 0; i < 500 && (t.sends == 0 || t.pending != 0); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    t = fake::Snapshot();
  }
  ASSERT_EQ(t.sends, 1);
  EXPECT_EQ(t.send_codes, std::vector<u16>{emu::kSrdRequesterGone});
  EXPECT_EQ(t.completions, 1);
  EXPECT_EQ(t.faults, 0);
  EXPECT_EQ(host_->Counts().transport.undeliverable, 1u);
}

TEST_F(TransportTest, ARequesterWithARequestInProgressIsNotIdle) {
  Serve("idle_timeout_ms = 200");
  Requester r(Socket());
  ASSERT_TRUE(r.Send(Frame(fake::Request(1, 800))));
  std::string buffer;
  ASSERT_EQ(r.Next(&buffer, kPatienceMs), Requester::Got::kFrame);
  EXPECT_EQ(r.Next(&buffer, kPatienceMs), Requester::Got::kClosed) << "idle after its answer";
}

TEST_F(TransportTest, ARequesterThatReadsNothingIsClosedAndItsSendsAreCompleted) {
  Serve("write_timeout_ms = 300");
  Requester deaf(Socket());
  std::string flood;
  for (int i = 0; i < 60000; ++i) flood += Frame(fake::Request(static_cast<std::uint16_t>(i)));
  EXPECT_FALSE(deaf.Send(flood)) << "the host stops reading, then closes the connection";
  const fake::Tally t = Settled();
  EXPECT_GT(t.sends, 0);
  EXPECT_EQ(t.completions, t.sends);
  EXPECT_EQ(t.faults, 0);
  EXPECT_GT(host_->Counts().transport.undeliverable, 0u);
}

TEST_F(TransportTest, StoppingLetsAHandOverFinishAndItsResponseGoOut) {
  Serve();
  Requester r(Socket());
  ASSERT_TRUE(r.Send(Frame(fake::Request(7, 400))));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::thread stop([this] { host_->StopServing(); });
  std::string buffer;
  EXPECT_EQ(r.Next(&buffer, kPatienceMs), Requester::Got::kFrame);
  EXPECT_EQ(r.Next(&buffer, kPatienceMs), Requester::Got::kClosed);
  stop.join();
  EXPECT_EQ(access(Socket().c_str(), F_OK), -1) << "srd.sock is gone";
  const fake::Tally t = Settled();
  EXPECT_EQ(t.completions, 1);
  EXPECT_EQ(t.faults, 0);
}

TEST_F(TransportTest, AMessageWithoutAScratchAreaIsDroppedWithOneLogLine) {
  Serve("workers = 1");
  // The worker has handed nothing over yet, so it has no scratch area, and no tile is left
  // for one.
  std::vector<void*> tiles;
  while (void* p = emu::PrivateAlloc(emu::kTile)) tiles.push_back(p);
  ::testing::internal::CaptureStderr();
  Requester r(Socket());
  std::string frames;
  for (std::uint16_t i = 1; i <= 3; ++i) frames += Frame(fake::Request(i));
  ASSERT_TRUE(r.Send(frames));
  for (int i = 0; i < 500 && host_->Counts().messages_dropped < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string buffer;
  EXPECT_EQ(r.Next(&buffer, 200), Requester::Got::kTimedOut) << "a dropped message is not answered";
  for (void* p : tiles) emu::PrivateFree(p);
  ASSERT_TRUE(r.Send(Frame(fake::Request(4))));
  ASSERT_EQ(r.Next(&buffer, kPatienceMs), Requester::Got::kFrame)
      << "the host goes on once memory is back";
  EXPECT_EQ(Le16(buffer, 4 + 2), 4);
  host_->StopServing();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(host_->Counts().messages_dropped, 3u);
  std::size_t lines = 0;
  for (std::size_t at = log.find("dropped"); at != std::string::npos;
       at = log.find("dropped", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_NE(log.find("dropped 3 messages"), std::string::npos) << log;
}

TEST_F(TransportTest, ATurnEndsOnceItHasRunItsTimeAndAnotherRequesterGoesNext) {
  Serve("workers = 1");
  // Four requests of 300 ms in a row: one turn of them all would hold the other for 1.2 s.
  Requester busy(Socket());
  std::string frames;
  for (int i = 0; i < 4; ++i) frames += Frame(fake::Request(static_cast<std::uint16_t>(i), 300));
  ASSERT_TRUE(busy.Send(frames));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Requester other(Socket());
  const auto start = Clock::now();
  ASSERT_TRUE(other.Send(Frame(fake::Request(9))));
  std::string buffer;
  ASSERT_EQ(other.Next(&buffer, kPatienceMs), Requester::Got::kFrame);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(600))
      << "after the one request in hand";
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(busy.Next(&buffer, kPatienceMs), Requester::Got::kFrame);
    EXPECT_EQ(Le16(buffer, 4 + 2), i);
  }
}

TEST_F(TransportTest, RequestsThatMayWaitLeaveTwoWorkersForTheOthers) {
  constexpr int kSlowRequesters = 4;
  constexpr int kEach = 2;
  constexpr std::uint16_t kPauseMs = 400;
  Serve("workers = 4");
  std::vector<std::unique_ptr<Requester>> slow;
  for (int k = 0; k < kSlowRequesters; ++k) {
    slow.push_back(std::make_unique<Requester>(Socket()));
    std::string frames;
    for (int i = 0; i < kEach; ++i)
      frames += Frame(fake::StationQuery(static_cast<std::uint16_t>(k * kEach + i), kPauseMs));
    ASSERT_TRUE(slow.back()->Send(frames));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Requester quick(Socket());
  std::string buffer;
  for (int i = 0; i < 8; ++i) {
    const auto start = Clock::now();
    ASSERT_TRUE(quick.Send(Frame(fake::Request(static_cast<std::uint16_t>(100 + i)))));
    ASSERT_EQ(quick.Next(&buffer, kPatienceMs), Requester::Got::kFrame);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kPauseMs / 2)) << "query " << i;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The waiting ones go on, two at a time.
  const auto start = Clock::now();
  for (int k = 0; k < kSlowRequesters; ++k) {
    for (int i = 0; i < kEach; ++i) {
      ASSERT_EQ(slow[static_cast<std::size_t>(k)]->Next(&buffer, kPatienceMs),
                Requester::Got::kFrame);
      EXPECT_EQ(Le16(buffer, 4 + 2), k * kEach + i);
    }
  }
  EXPECT_LT(Clock::now() - start,
            std::chrono::milliseconds(kSlowRequesters * kEach * kPauseMs / 2));
}

TEST_F(TransportTest, AFrameMustBeWholeWithinItsTimeOfItsFirstByte) {
  Serve("frame_timeout_ms = 500");
  // A byte every 100 ms: never silent for the time-out, yet never done within it.
  Requester dribbling(Socket());
  const std::string frame = Frame(fake::Request(1));
  const auto start = Clock::now();
  Requester::Got got = Requester::Got::kTimedOut;
  std::string buffer;
  for (std::size_t at = 0; at < frame.size() && got == Requester::Got::kTimedOut; ++at) {
    if (!dribbling.Send(frame.substr(at, 1))) break;
    got = dribbling.Next(&buffer, 100);
  }
  if (got == Requester::Got::kTimedOut) got = dribbling.Next(&buffer, kPatienceMs);
  const auto took = Clock::now() - start;
  EXPECT_EQ(got, Requester::Got::kClosed);
  EXPECT_GE(took, std::chrono::milliseconds(450));
  EXPECT_LT(took, std::chrono::milliseconds(1200));
}

TEST_F(TransportTest, OneUserGetsAtMostItsShareOfTheConnections) {
  constexpr int kMore = 40;
  Serve("max_connections_per_uid = 2");
  std::string buffer;
  auto first = std::make_unique<Requester>(Socket());
  Requester second(Socket());
  for (Requester* r : {first.get(), &second}) {
    ASSERT_TRUE(r->Send(Frame(fake::Request(1))));
    ASSERT_EQ(r->Next(&buffer, kPatienceMs), Requester::Got::kFrame);
  }
  for (int i = 0; i < kMore; ++i) {
    Requester over(Socket());
    over.Send(Frame(fake::Request(2)));
    ASSERT_EQ(over.Next(&buffer, kPatienceMs), Requester::Got::kClosed) << i;
  }
  const emu::host::TransportCounts c = host_->Counts().transport;
  EXPECT_EQ(c.refused, static_cast<std::uint64_t>(kMore));
  EXPECT_EQ(c.uid_refused, static_cast<std::uint64_t>(kMore));
  EXPECT_GE(c.lines_dropped, static_cast<std::uint64_t>(kMore - 20))
      << "at most a burst of lines, then one a second";
  // A slot given back is there for the next.
  first.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Requester next(Socket());
  ASSERT_TRUE(next.Send(Frame(fake::Request(3))));
  EXPECT_EQ(next.Next(&buffer, kPatienceMs), Requester::Got::kFrame);
}

constexpr const char* kAlphaKey =
    "00112233445566778899aabbccddeeff8899aabbccddeeff0011223344556677";
constexpr uid_t kAlphaUid = 4242;

std::string KeyBytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

int BareTcp(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Closed by the host within timeout_ms.
bool ClosedWithin(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  char byte;
  return poll(&p, 1, timeout_ms) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

TEST_F(TransportTest, StrangersInTheirHandshakesTakeNoSlotOfAdmittedRequesters) {
  constexpr int kBare = 6;
  Serve(
      "tcp_address = '127.0.0.1'\ntcp_port = 0\nmax_connections = 4\nmax_connections_per_uid = 1\n"
      "max_handshakes = 2\n",
      "alpha " + std::to_string(kAlphaUid) + " " + kAlphaKey + "\n");
  const int port = static_cast<int>(host_->TcpPort());
  ASSERT_NE(port, 0);
  // More silent connections than handshakes may be in progress, and than connections. The
  // host takes them once the kernel gives up waiting for their hello (about a second).
  std::vector<int> bare;
  for (int i = 0; i < kBare; ++i) {
    bare.push_back(BareTcp(port));
    ASSERT_GE(bare.back(), 0);
  }
  for (int i = 0; i < 500 && host_->Counts().transport.handshakes_refused < kBare - 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(host_->Counts().transport.handshakes, 2u);
  std::string buffer;
  Requester local(Socket());
  ASSERT_TRUE(local.Send(Frame(fake::Request(1))));
  ASSERT_EQ(local.Next(&buffer, kWithinASecondMs), Requester::Got::kFrame);
  // A keyed requester gets in: a silent stranger makes room for its handshake.
  test::TlsRequester alpha(port, "alpha", KeyBytes(kAlphaKey));
  ASSERT_TRUE(alpha.ready());
  ASSERT_TRUE(alpha.Send(Frame(fake::Request(2))));
  ASSERT_EQ(alpha.Next(&buffer, kWithinASecondMs), Requester::Got::kFrame);
  EXPECT_EQ(Le32(buffer, 4 + 14), kAlphaUid);
  // A second one of the same user is one more than its share.
  test::TlsRequester again(port, "alpha", KeyBytes(kAlphaKey));
  again.Send(Frame(fake::Request(3)));
  EXPECT_EQ(again.Next(&buffer, kPatienceMs), Requester::Got::kClosed);
  // The oldest silent strangers made room, long before their handshake time-out.
  int closed = 0;
  for (const int fd : bare) {
    closed += ClosedWithin(fd, 100) ? 1 : 0;
    close(fd);
  }
  EXPECT_GE(closed, kBare - 2);
  const emu::host::TransportCounts c = host_->Counts().transport;
  EXPECT_GE(c.handshakes_refused, static_cast<std::uint64_t>(kBare - 2));
  EXPECT_EQ(c.uid_refused, 1u);
  EXPECT_EQ(c.accepted, 2u);
}

// The station's reader refuses a [transport] of the wrong form, naming the line and the key.
TEST(TransportConfigTest, BadValuesAreRefusedNamingTheKey) {
  struct Case {
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"workers = 0", "line 2: transport.workers: must be an integer 1..256, not 0"},
      {"workers = 'many'", "line 2: transport.workers: must be an integer 1..256, not the string"},
      {"max_connections = 5000", "transport.max_connections: must be an integer 1..4096"},
      {"idle_timeout_ms = -1", "transport.idle_timeout_ms: must be an integer 1..4294967295"},
      {"group = 1.5", "transport.group: must be a name (a string) or a numeric id"},
      {"group = -1", "transport.group: an id must be 0..2147483647"},
      {"socket = 'x'", "line 2: transport.socket: unknown key"},
      {"tcp_address = '127.0.0.1'", "transport.tcp_address: needs transport.tcp_port"},
      {"tcp_port = 1", "transport.tcp_port: needs transport.tcp_address"},
      {"tcp_address = ''\ntcp_port = 1", "transport.tcp_address: must not be empty"},
      {"tcp_address = 7\ntcp_port = 1", "transport.tcp_address: must be a string"},
      {"tcp_port = 65536\ntcp_address = '::1'", "transport.tcp_port: must be an integer 0..65535"},
      {"key_file = ''", "transport.key_file: must not be empty"},
      {"handshake_timeout_ms = 0", "transport.handshake_timeout_ms: must be an integer 1.."},
      {"failed_handshake_delay_ms = 60001",
       "transport.failed_handshake_delay_ms: must be an integer 0..60000"},
      {"max_connections_per_uid = 0",
       "transport.max_connections_per_uid: must be an integer 1..4096"},
      {"max_handshakes = 1025", "transport.max_handshakes: must be an integer 1..1024"},
      {"loops = 65", "transport.loops: must be an integer 0..64"},
  };
  for (const Case& c : cases) {
    emu::StationConfig cfg;
    std::string err;
    EXPECT_FALSE(emu::ParseConfig(std::string("[transport]\n") + c.text + "\n", "/st", &cfg, &err))
        << c.text;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.text << ": " << err;
  }
}

// What the file's form cannot show: a group the machine lacks, an address that is not numeric.
TEST(TransportConfigTest, ValuesTheMachineLacksAreRefusedWithTheirLine) {
  struct Case {
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"group = 'no-such-group-here'",
       "station.toml: line 2: transport.group: there is no group \"no-such-group-here\""},
      {"tcp_address = 'localhost'\ntcp_port = 0",
       "station.toml: line 2: transport.tcp_address: \"localhost\" is no numeric address"},
  };
  for (const Case& c : cases) {
    emu::host::TransportConfig cfg;
    std::string err;
    EXPECT_FALSE(emu::host::TransportConfigFromText("/st", std::string("[transport]\n") + c.text,
                                                    &cfg, &err))
        << c.text;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.text << ": " << err;
  }
}

}  // namespace
