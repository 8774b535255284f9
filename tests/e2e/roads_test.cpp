// The station host as a requester meets it: the same answers as in process, nothing for what
// is no request, the frame limits, the settings owner, and an orderly stop.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/e2e/host_process.h"

namespace e2e {
namespace {

// Drives a station host from outside, through the puxras and puxstation programs and through raw
// connections to srd.sock, and checks exit codes, response bytes and what is left in the station's
// folder. The fixture gives each test a fresh station; a test that needs a server starts a Host on
// it and goes on only once ready() holds. Raw requests are built with Message and wrapped by
// Frame, and replies read through Requester still carry the 4-byte prefix, so message offsets are
// written as 4 + n. Stop() comes before the checks on the final log or on what a stopped host
// leaves behind.
constexpr std::uint16_t kSettings = 1;
constexpr std::uint8_t kQuery = 5;
// Bounds the waits for a frame or a close that should come; the wait that should end in silence
// uses a shorter 300, since it runs to its end whenever the test passes.
constexpr int kPatienceMs = 5000;

std::string Puxras() { return Bin("puxras"); }

// Each test's Host is a local, so it is destroyed before station_, whose folder and socket it
// uses.
class HostTest : public ::testing::Test {
 protected:
  Station station_;
};

TEST_F(HostTest, SettingsQueryAnswersTheSameBytesOnBothRoadsWithTheRequestsCorrelation) {
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  // Both roads get identical bytes, correlation word included, so the two outputs can be compared
  // whole.
  const std::string query = Message(kQuery, 1, 0x1234, kSettings);
  const Outcome direct =
      RunProgram({Puxras(), "--station", station_.dir(), "--direct", "raw"}, query);
  const Outcome socket = RunProgram({Puxras(), "--station", station_.dir(), "raw"}, query);
  ASSERT_EQ(direct.code, 0) << direct.err;
  ASSERT_EQ(socket.code, 0) << socket.err;
  ASSERT_EQ(socket.out.size(), 154u);
  EXPECT_EQ(socket.out, direct.out);
  EXPECT_EQ(Le16(socket.out, 2), 0x1234);

  // A requester of its own: a response frame is four zero bytes and the response.
  Requester r(station_.Socket());
  // The request's prefix is non-zero, so the zero prefix checked below cannot be an echo of it.
  ASSERT_TRUE(r.Send(Frame(Message(kQuery, 1, 0xBEEF, kSettings), 0x55555555)));
  std::string buffer;
  ASSERT_EQ(r.Next(&buffer, kPatienceMs), Requester::Got::kFrame);
  ASSERT_EQ(buffer.size(), 4u + 154u);
  EXPECT_EQ(Le32(buffer, 0), 0u);
  EXPECT_EQ(Le16(buffer, 4 + 2), 0xBEEF);
  // The first four message bytes hold the type, the class and the correlation word. That word is
  // 0xBEEF here and 0x1234 in direct.out, so the comparison starts after it.
  EXPECT_EQ(buffer.substr(4 + 4), direct.out.substr(4));
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

TEST_F(HostTest, ClassTwoMessageGetsNothingAndTheConnectionServesTheNextRequest) {
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  Requester r(station_.Socket());
  // Both frames leave in one send with the class 2 message first, so a reply to it would arrive
  // ahead of 0x0003 and fail the check below.
  ASSERT_TRUE(r.Send(Frame(Message(kQuery, 2, 0x0002, kSettings)) +
                     Frame(Message(kQuery, 1, 0x0003, kSettings))));
  std::string buffer;
  ASSERT_EQ(r.Next(&buffer, kPatienceMs), Requester::Got::kFrame);
  EXPECT_EQ(Le16(buffer, 4 + 2), 0x0003) << "the only response is the request's";
  // kTimedOut rather than kClosed also shows that the connection is still open.
  EXPECT_EQ(r.Next(&buffer, 300), Requester::Got::kTimedOut);

  // puxras, which asks for the host's notices, says so at once and ends with 4.
  const Outcome o = RunProgram({Puxras(), "--station", station_.dir(), "--timeout", "20", "raw"},
                               Message(kQuery, 2, 0x0004, kSettings));
  EXPECT_EQ(o.code, 4);
  EXPECT_TRUE(o.out.empty());
  EXPECT_NE(o.err.find("the station gives no response to this request"), std::string::npos)
      << o.err;
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

TEST_F(HostTest, AfterSigtermTheHostEndsWithZeroAndTheMailslotHandleIsZero) {
  // Exit 0 while the host runs, 3 once none does.
  auto status = [this](int code) {
    const Outcome o =
        RunProgram({Bin("puxstation"), "--station", station_.dir(), "status", "--json"});
    EXPECT_EQ(o.code, code) << o.err;
    // With exceptions off, output that is not JSON gives a discarded value instead of throwing
    // here.
    return nlohmann::json::parse(o.out, nullptr, false);
  };
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  const nlohmann::json running = status(0);
  EXPECT_TRUE(running["host_running"].get<bool>());
  EXPECT_TRUE(running["host_ready"].get<bool>());
  EXPECT_EQ(running["host_pid"].get<int>(), host.pid());
  // Non-zero while the host runs, which gives the zero after the stop its meaning.
  EXPECT_NE(running["settings_block"]["mailslot_handle"].get<unsigned>(), 0u);

  EXPECT_EQ(host.Stop(), 0) << host.Log();
  const nlohmann::json stopped = status(3);
  EXPECT_FALSE(stopped["host_running"].get<bool>());
  EXPECT_FALSE(stopped["host_ready"].get<bool>());
  EXPECT_EQ(stopped["settings_block"]["mailslot_handle"].get<unsigned>(), 0u);
  EXPECT_EQ(stopped["module_state"]["mailslot_handle"].get<unsigned>(), 0u);
  struct stat st {};
  EXPECT_NE(stat(station_.Socket().c_str(), &st), 0) << "srd.sock is removed";
  const Outcome text = RunProgram({Bin("puxstation"), "--station", station_.dir(), "status"});
  EXPECT_NE(text.out.find("mailslot       0x00000000"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("host           not running"), std::string::npos) << text.out;
}

// A buffer outside 14..65,535 bytes closes that requester's connection and no other.
TEST_F(HostTest, FrameCountsOutsideAMessageBufferCloseTheConnection) {
  struct Case {
    const char* what;
    std::string bytes;
    // True if a response frame must come back, false if the host must close the connection.
    bool answered;
  };
  const std::string query = Message(kQuery, 1, 0x0101, kSettings);
  // The count covers the 4-byte prefix too: the 10-byte query and 65,521 zeros make 65,531 bytes,
  // and with the prefix exactly 65,535. One more zero gives the refused 65,536.
  const std::string padded = query + std::string(65535 - 4 - query.size(), '\0');
  const Case cases[] = {
      {"13 bytes: shorter than a prefix and a header", Frame(query.substr(0, 9)), false},
      {"65,536 bytes", Frame(padded + std::string(1, '\0')), false},
      {"a count of 0xFFFFFFFF, nothing after it", std::string(4, '\xFF'), false},
      {"14 bytes: a prefix and a bare header", Frame(query), true},
      {"65,535 bytes", Frame(padded), true},
  };
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  // Stays connected through all the cases and is served after each one, so a close that reached
  // beyond the offending connection would show.
  Requester other(station_.Socket());
  for (const Case& c : cases) {
    Requester r(station_.Socket());
    // The result is left unchecked because the host may close before everything is written; Next
    // gives the verdict.
    r.Send(c.bytes);
    std::string buffer;
    const Requester::Got got = r.Next(&buffer, kPatienceMs);
    if (c.answered) {
      ASSERT_EQ(got, Requester::Got::kFrame) << c.what;
      EXPECT_EQ(Le16(buffer, 4 + 2), 0x0101) << c.what;
    } else {
      EXPECT_EQ(got, Requester::Got::kClosed) << c.what;
    }
    ASSERT_TRUE(other.Send(Frame(query))) << c.what;
    ASSERT_EQ(other.Next(&buffer, kPatienceMs), Requester::Got::kFrame) << c.what;
  }
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

TEST_F(HostTest, ASettingsChangeIsSavedAndLoggedByTheSettingsOwner) {
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  const Outcome o = RunProgram(
      {Puxras(), "--station", station_.dir(), "settings", "audit-path", "C:\\RAS\\AUDIT.DAT"});
  ASSERT_EQ(o.code, 0) << o.err;
  std::string record;
  // The record may reach the disk after puxras has ended, so it is read again until it has its
  // full 142 bytes, for at least 5 seconds (500 tries, 10 ms apart) before giving up.
  for (int i = 0; i < 500 && record.size() != 142; ++i) {
    std::ifstream in(station_.dir() + "/settings.rec", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    record = s.str();
    if (record.size() != 142) usleep(10000);
  }
  ASSERT_EQ(record.size(), 142u);
  // The path has 16 characters; the 17th byte compared is its terminating zero.
  EXPECT_EQ(record.substr(14, 17), std::string("C:\\RAS\\AUDIT.DAT", 17))
      << "auditPath at record offset 14";
  EXPECT_EQ(host.Stop(), 0);
  EXPECT_NE(host.Log().find("settings changed: auditPath C:\\RAS\\AUDIT.DAT"), std::string::npos)
      << host.Log();
}

TEST_F(HostTest, PuxrasWithoutAHostSaysHowToStartOne) {
  const Outcome o = RunProgram({Puxras(), "--station", station_.dir(), "settings"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("no station host serves"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("puxstation run"), std::string::npos) << o.err;
}

TEST_F(HostTest, RunRefusesWhatItCannotHost) {
  Host first(station_);
  ASSERT_TRUE(first.ready()) << first.Log();
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    const char* says;
  };
  // The 120 characters of the last component alone exceed the 107 a socket address holds, however
  // short the station's own path is.
  const std::string long_dir = station_.dir() + "/" + std::string(120, 'd');
  const Case cases[] = {
      {"a second host on the same station",
       {Bin("puxstation"), "--station", station_.dir(), "run"},
       "a host already runs on this station (process"},
      {"a station path too long for a socket",
       {Bin("puxstation"), "--station", long_dir, "run"},
       "a UNIX socket address holds at most 107"},
  };
  for (const Case& c : cases) {
    const Outcome o = RunProgram(c.argv, "", 20000);
    EXPECT_EQ(o.code, 1) << c.what << "\n" << o.err;
    EXPECT_NE(o.err.find(c.says), std::string::npos) << c.what << "\n" << o.err;
  }
  // The first host must be gone before the last run, or that run could be refused for the host
  // already there instead of for its module.
  EXPECT_EQ(first.Stop(), 0);
  const Outcome o = RunProgram({Bin("puxstation"), "--station", station_.dir(), "run", "--module",
                                "/nonexistent/PUXRSSRD.so"},
                               "", 20000);
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_NE(o.err.find("cannot load the request handler"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace e2e
