// The SRD host seen from the module's seat (a stand-in mailslot in this process): when sends
// are completed, how requesters share the workers, and what the time-outs spare.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "emu/host/srd_host.h"
#include "emu/host/transport_config.h"
#include "emu/station/config.h"
#include "emu/os/tiled_area.h"
#include "emu/suite/srd_service.h"
#include "tests/host/fake_mailslot.h"
#include "tests/support/srd_requester.h"
#include "tests/support/temp_station.h"

namespace {

using test::Frame;
using test::Le16;
using test::Le32;
using test::Requester;
using Clock = std::chrono::steady_clock;

constexpr int kPatienceMs = 10000;
constexpr int kWithinASecondMs = 1000;

class TransportTest : public ::testing::Test {
 protected:
  void Serve(const std::string& transport = "") {
    station_ = std::make_unique<test::TempStation>("[transport]\n" + transport);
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

  std::unique_ptr<test::TempStation> station_;
  std::unique_ptr<emu::host::SrdHost> host_;
};

TEST_F(TransportTest, EverySendIsCompletedOnceAndOnlyAfterItsHandOverHasReturned) {
  constexpr int kRequesters = 8;
  constexpr int kEach = 50;
  Serve();
  std::vector<std::unique_ptr<Requester>> rs;
  for (int k = 0; k < kRequesters; ++k) {
    rs.push_back(std::make_unique<Requester>(Socket()));
    std::string frames;
    // The hand-over lingers after its send, so an early completion would be seen.
    for (int i = 0; i < kEach; ++i) frames += Frame(fake::Request(static_cast<std::uint16_t>(k * kEach + i), 0, 2), 0xDEADBEEF);
    ASSERT_TRUE(rs.back()->Send(frames));
  }
  std::set<std::uint32_t> senders;
  for (int k = 0; k < kRequesters; ++k) {
    std::set<std::uint32_t> own;
    for (int i = 0; i < kEach; ++i) {
      std::string buffer;
      ASSERT_EQ(rs[static_cast<std::size_t>(k)]->Next(&buffer, kPatienceMs), Requester::Got::kFrame);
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
  ASSERT_EQ(r.Next(&buffer, kPatienceMs), Requester::Got::kFrame) << "the host goes on once memory is back";
  EXPECT_EQ(Le16(buffer, 4 + 2), 4);
  host_->StopServing();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(host_->Counts().messages_dropped, 3u);
  std::size_t lines = 0;
  for (std::size_t at = log.find("dropped"); at != std::string::npos; at = log.find("dropped", at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_NE(log.find("dropped 3 messages"), std::string::npos) << log;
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
