// Requests that get no response, over srd.sock and TCP: puxras, which asks the host for
// notices, says at once whether the station's security refused the request or the station
// gives none; the host's log has a line for each refused and each changing request; and a
// requester that does not ask for notices sees the frames it always saw.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "tests/e2e/host_process.h"
#include "tests/e2e/tcp_relay.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kKey = "7cd1e07f19a2d846ee0b7c31f4a95d2687c1e04a3bb92f60d58e17a4c6093f2e";
constexpr int kRefusedExit = 9;
constexpr int kNoResponseExit = 4;
constexpr auto kWithin = std::chrono::milliseconds(1000);

void WritePrivate(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  chmod(path.c_str(), 0600);
}

class RefusalNoticeTest : public ::testing::Test {
 protected:
  // This user may ask for the settings (function 1) by query and change; nothing else.
  RefusalNoticeTest()
      : station_("[security]\nenabled = true\n[[security.allow]]\nusers = [" +
                 std::to_string(getuid()) +
                 "]\nfunctions = [1]\ntypes = [1, 5]\n[transport]\ntcp_address = "
                 "\"127.0.0.1\"\ntcp_port = 0\n") {
    WritePrivate(station_.dir() + "/transport.keys",
                 "notice-ops " + std::to_string(getuid()) + " " + kKey + "\n");
    WritePrivate(key_file_, std::string("notice-ops ") + kKey + "\n");
  }
  ~RefusalNoticeTest() override { unlink(key_file_.c_str()); }

  Station station_;
  const std::string key_file_ = station_.dir() + "-notice.key";
};

TEST_F(RefusalNoticeTest, PuxrasTellsARefusalAndNoResponseAtOnceOnBothRoads) {
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  const int port = TcpPortOf(host.Log());
  ASSERT_NE(port, 0) << host.Log();
  const std::vector<std::vector<std::string>> roads = {
      {Bin("puxras"), "--station", station_.dir()},
      {Bin("puxras"), "--connect", "127.0.0.1:" + std::to_string(port), "--key-file", key_file_}};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string in;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {"a station query the rules refuse",
       {"station"},
       "",
       kRefusedExit,
       "the station's security rules refused this request"},
      // Class 2 is accepted and never answered.
      {"a message that is no request",
       {"raw"},
       Message(5, 2, 0x0777, 1),
       kNoResponseExit,
       "the station gives no response to this request"},
  };
  for (const auto& road : roads) {
    for (const Case& c : cases) {
      SCOPED_TRACE(road[1] + ": " + c.what);
      std::vector<std::string> argv = road;
      argv.insert(argv.end(), {"--timeout", "20"});
      argv.insert(argv.end(), c.args.begin(), c.args.end());
      const auto start = Clock::now();
      const Outcome o = RunProgram(argv, c.in);
      EXPECT_LT(Clock::now() - start, kWithin);
      EXPECT_EQ(o.code, c.code) << o.err;
      EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
    }
  }
  EXPECT_EQ(host.Stop(), 0) << host.Log();
  const std::string log = host.Log();
  const std::string uid = "uid " + std::to_string(getuid());
  EXPECT_NE(
      log.find("(" + uid + "): the station's security refused function 2 type 5; no response"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("(" + uid +
                     ", identity notice-ops): the station's security refused function 2 type 5"),
            std::string::npos)
      << log;
}

TEST_F(RefusalNoticeTest, ARequesterThatDoesNotAskSeesTheFramesItAlwaysSaw) {
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  Requester r(station_.Socket());
  ASSERT_TRUE(r.connected());
  std::string buffer;
  // Refused, then accepted and unanswered: nothing comes for either; then a query's response
  // is the next frame.
  ASSERT_TRUE(r.Send(Frame(Message(5, 1, 0x0101, 2)) + Frame(Message(5, 2, 0x0102, 1))));
  EXPECT_EQ(r.Next(&buffer, 1500), Requester::Got::kTimedOut) << buffer.size() << " bytes came";
  ASSERT_TRUE(r.Send(Frame(Message(5, 1, 0x0103, 1))));
  ASSERT_EQ(r.Next(&buffer, 5000), Requester::Got::kFrame);
  EXPECT_EQ(Le32(buffer, 0), 0u);
  EXPECT_EQ(Le16(buffer, 4 + 2), 0x0103);
  EXPECT_EQ(buffer.size(), 4u + 154u);

  // A settings change is a changing request: the host says who made it and how it ended.
  ASSERT_TRUE(r.Send(Frame(Message(1, 1, 0x0104, 1, std::string(1, '\x7f')))));
  ASSERT_EQ(r.Next(&buffer, 5000), Requester::Got::kFrame);
  const unsigned status = Le16(buffer, 4 + 4);
  EXPECT_EQ(host.Stop(), 0) << host.Log();
  EXPECT_NE(host.Log().find("change request function 1 type 1: status " + std::to_string(status)),
            std::string::npos)
      << host.Log();
}

}  // namespace
}  // namespace e2e
