// Requesters over TCP: only one that holds a key of the station's key file is answered, with
// the bytes srd.sock gives; the key shows up nowhere and nothing travels in the clear; and
// handshakes that stall or fail hold nobody else up.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/e2e/host_process.h"
#include "tests/e2e/tcp_relay.h"
#include "tests/e2e/tls_requester.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kSettings = 1;
constexpr std::uint8_t kQuery = 5;
constexpr const char* kKey = "5be3c07f19a2d846ee0b7c31f4a95d2687c1e04a3bb92f60d58e17a4c6093f2e";
constexpr const char* kWrongKey =
    "5be3c07f19a2d846ee0b7c31f4a95d2687c1e04a3bb92f60d58e17a4c6093f2f";
// A path no other byte of the traffic is likely to hold.
constexpr const char* kAuditPath = "C:\\RAS\\QZXJKWVPYQ.LOG";
constexpr const char* kAuditMark = "QZXJKWVPYQ";

std::string Puxras() { return Bin("puxras"); }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WritePrivate(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// The key's bytes as they would be in memory, besides the hexadecimal text.
std::string KeyBytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

int TcpPort(const Host& host) { return TcpPortOf(host.Log()); }

class RemoteTest : public ::testing::Test {
 protected:
  // more: sections before [transport]; transport: more of [transport].
  explicit RemoteTest(const std::string& more = "", const std::string& transport = "")
      : station_(
            more +
            "[transport]\ntcp_address = \"127.0.0.1\"\ntcp_port = 0\nhandshake_timeout_ms = 2000\n"
            "failed_handshake_delay_ms = 1000\n" +
            transport) {
    WritePrivate(station_.dir() + "/transport.keys",
                 "# identity uid key\nremote-ops " + std::to_string(getuid()) + " " + kKey + "\n");
    WritePrivate(key_file_, std::string("remote-ops ") + kKey + "\n");
  }
  ~RemoteTest() override {
    for (const char* name : {"requester", "other", "wrong", "outsider"}) RemoveKey(name);
  }

  // A requester's key file beside the station folder, so no scan of the station meets it.
  std::string KeyFile(const std::string& name) const {
    return station_.dir() + "-" + name + ".key";
  }
  void RemoveKey(const std::string& name) const { unlink(KeyFile(name).c_str()); }

  std::vector<std::string> Remote(int port, const std::string& key_file,
                                  std::vector<std::string> args) {
    std::vector<std::string> argv = {Puxras(),     "--connect", "127.0.0.1:" + std::to_string(port),
                                     "--key-file", key_file,    "--timeout",
                                     "2"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  Station station_;
  const std::string key_file_ = KeyFile("requester");
};

TEST_F(RemoteTest, KeyedRequesterGetsTheBytesTheUnixSocketGives) {
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  const int port = TcpPort(host);
  ASSERT_NE(port, 0) << host.Log();
  const std::string query = Message(kQuery, 1, 0x2468, kSettings);
  const Outcome local = RunProgram({Puxras(), "--station", station_.dir(), "raw"}, query);
  const Outcome remote = RunProgram(Remote(port, key_file_, {"raw"}), query);
  ASSERT_EQ(local.code, 0) << local.err;
  ASSERT_EQ(remote.code, 0) << remote.err;
  ASSERT_EQ(remote.out.size(), 154u);
  EXPECT_EQ(remote.out, local.out);

  // The environment names the key file as well as the option does.
  const Outcome by_env =
      RunProgram({"/usr/bin/env", "PUXRAS_KEY_FILE=" + key_file_, Puxras(), "--connect",
                  "127.0.0.1:" + std::to_string(port), "settings", "--json"});
  const Outcome local_json =
      RunProgram({Puxras(), "--station", station_.dir(), "settings", "--json"});
  ASSERT_EQ(by_env.code, 0) << by_env.err;
  EXPECT_EQ(by_env.out, local_json.out);
  EXPECT_NE(host.Log().find("identity remote-ops, uid " + std::to_string(getuid())),
            std::string::npos)
      << host.Log();
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

// Each road keeps its connection for every chunk of a retrieval.
TEST_F(RemoteTest, AGetTakesEveryChunkOverOneConnectionOnEitherRoad) {
  constexpr std::size_t kChunk = 31232;
  std::string contents(4 * kChunk + 100, '\0');
  for (std::size_t i = 0; i < contents.size(); ++i)
    contents[i] = static_cast<char>(i * 7 + i / 251);
  std::ofstream(station_.dir() + "/drives/C/FIVE.DAT", std::ios::binary) << contents;
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  const int port = TcpPort(host);
  ASSERT_NE(port, 0) << host.Log();
  const std::string local_copy = station_.dir() + "-local.dat";
  const std::string remote_copy = station_.dir() + "-remote.dat";
  const Outcome local =
      RunProgram({Puxras(), "--station", station_.dir(), "get", "C:\\FIVE.DAT", "-o", local_copy});
  const Outcome remote =
      RunProgram(Remote(port, key_file_, {"get", "C:\\FIVE.DAT", "-o", remote_copy}));
  EXPECT_EQ(local.code, 0) << local.err;
  EXPECT_EQ(remote.code, 0) << remote.err;
  EXPECT_TRUE(ReadAll(local_copy) == contents);
  EXPECT_TRUE(ReadAll(remote_copy) == contents);
  unlink(local_copy.c_str());
  unlink(remote_copy.c_str());
  EXPECT_EQ(host.Stop(), 0) << host.Log();
  EXPECT_NE(host.Log().find("served 10 requests from 2 requesters"), std::string::npos)
      << host.Log();
}

TEST_F(RemoteTest, RequesterWithoutTheKeyGetsNoAnswer) {
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  const int port = TcpPort(host);
  const std::string query = Message(kQuery, 1, 0x1357, kSettings);
  const Outcome local = RunProgram({Puxras(), "--station", station_.dir(), "raw"}, query);
  ASSERT_EQ(local.code, 0) << local.err;

  struct Case {
    const char* name;
    std::string key_line;
  };
  const Case cases[] = {
      {"a wrong key", std::string("remote-ops ") + kWrongKey + "\n"},
      {"an identity the station does not know", std::string("someone-else ") + kKey + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = KeyFile("other");
    WritePrivate(file, c.key_line);
    const Outcome o = RunProgram(Remote(port, file, {"raw"}), query);
    EXPECT_EQ(o.code, 1);
    EXPECT_TRUE(o.out.empty());
    EXPECT_NE(o.err.find("TLS handshake"), std::string::npos) << o.err;
  }

  // A requester that speaks the frames in the clear gets none of the answer's bytes.
  const int fd = TcpConnect(port);
  ASSERT_GE(fd, 0);
  const std::string frame = Frame(query);
  ASSERT_EQ(send(fd, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  bool closed = false;
  const std::string got = ReadUntilClosed(fd, 5000, &closed);
  close(fd);
  EXPECT_TRUE(closed);
  EXPECT_EQ(got.find(local.out.substr(10, 16)), std::string::npos);
  EXPECT_LT(got.size(), 154u);

  // No key file, or one others may read: puxras refuses before it connects.
  const Outcome none = RunProgram({"/usr/bin/env", "-u", "PUXRAS_KEY_FILE", Puxras(), "--connect",
                                   "127.0.0.1:" + std::to_string(port), "raw"},
                                  query);
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("--key-file"), std::string::npos) << none.err;
  chmod(key_file_.c_str(), 0640);
  const Outcome shared = RunProgram(Remote(port, key_file_, {"raw"}), query);
  EXPECT_EQ(shared.code, 1);
  EXPECT_NE(shared.err.find("chmod 600"), std::string::npos) << shared.err;
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

TEST_F(RemoteTest, HostRefusesAKeyFileOthersMayRead) {
  for (const mode_t mode : {0640, 0604, 0660}) {
    chmod((station_.dir() + "/transport.keys").c_str(), mode);
    Host host(station_);
    EXPECT_FALSE(host.ready());
    EXPECT_NE(host.Log().find("group and others may have no access to it (chmod 600 it)"),
              std::string::npos)
        << host.Log();
    EXPECT_EQ(host.Log().find(kKey), std::string::npos);
  }
}

// puxras reads its key line as the host reads its own, so a line the host would refuse is
// refused before any connection is tried, with the reason and never the key.
TEST_F(RemoteTest, RequesterRefusesAKeyLineTheHostWouldRefuse) {
  struct Case {
    std::string line;
    const char* why;
  };
  const Case cases[] = {
      {std::string("ops\x01id ") + kKey, "the identity must be 1..128 visible characters"},
      {std::string(129, 'i') + " " + kKey, "the identity must be 1..128 visible characters"},
      {"remote-ops 0011223344556677", "the key must be 16..64 bytes"},
      {std::string("remote-ops ") + kKey + "0", "the key must be 16..64 bytes"},
      {std::string("remote-ops x1 ") + kKey, "the user id must be a number"},
      {"remote-ops", "expected IDENTITY HEXKEY"},
  };
  const std::string file = KeyFile("wrong");
  for (const Case& c : cases) {
    WritePrivate(file, "# a comment first\n" + c.line + "\n");
    const Outcome o = RunProgram(Remote(1, file, {"raw"}), Message(kQuery, 1, 1, kSettings));
    EXPECT_EQ(o.code, 1) << c.why;
    EXPECT_NE(o.err.find(file + ", line 2: " + c.why), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find(kKey), std::string::npos) << o.err;
  }
}

TEST_F(RemoteTest, KeyAppearsInNoLogAndNoSettingsByteTravelsInTheClear) {
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  const int port = TcpPort(host);
  TcpRelay relay(port);
  ASSERT_NE(relay.port(), 0);
  const Outcome set =
      RunProgram(Remote(relay.port(), key_file_, {"settings", "audit-path", kAuditPath}));
  ASSERT_EQ(set.code, 0) << set.err;
  const Outcome shown = RunProgram(Remote(relay.port(), key_file_, {"settings", "--json"}));
  ASSERT_EQ(shown.code, 0) << shown.err;
  ASSERT_NE(shown.out.find(kAuditMark), std::string::npos) << "the answer holds the path";
  const std::string wrong_file = KeyFile("wrong");
  WritePrivate(wrong_file, std::string("remote-ops ") + kWrongKey + "\n");
  const std::vector<std::string> wrong_argv = Remote(relay.port(), wrong_file, {"settings"});
  const Outcome wrong = RunProgram(wrong_argv);
  EXPECT_EQ(wrong.code, 1);

  const std::string captured = relay.Captured();
  EXPECT_GT(captured.size(), 154u * 2) << "both answers went through the relay";
  EXPECT_EQ(captured.find(kAuditMark), std::string::npos);
  EXPECT_EQ(captured.find(kKey), std::string::npos);
  EXPECT_EQ(captured.find(KeyBytes(kKey)), std::string::npos);

  // Nowhere the station or its programs write (every file of the station folder but the key
  // file: log/errors.bin and log/trace.log among them when there are any), nor on any command
  // line of ours.
  const std::string cmdline = ReadAll("/proc/" + std::to_string(host.pid()) + "/cmdline");
  EXPECT_FALSE(cmdline.empty());
  std::string traces = host.Log() + set.err + shown.err + wrong.err + cmdline;
  for (const std::vector<std::string>& argv : {Remote(relay.port(), key_file_, {}), wrong_argv}) {
    for (const std::string& a : argv) traces += a + '\0';
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(station_.dir())) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name != "transport.keys")
      traces += ReadAll(entry.path().string());
  }
  EXPECT_NE(host.Log().find("failed its TLS handshake"), std::string::npos) << host.Log();
  EXPECT_EQ(host.Stop(), 0) << host.Log();
  traces += host.Log();
  for (const std::string& key :
       {std::string(kKey), std::string(kWrongKey), KeyBytes(kKey), KeyBytes(kWrongKey)}) {
    EXPECT_EQ(traces.find(key), std::string::npos);
  }
}

TEST_F(RemoteTest, StalledAndFailingHandshakesHoldNobodyUp) {
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  const int port = TcpPort(host);
  const int silent = TcpConnect(port);
  const int garbage = TcpConnect(port);
  // A record header that promises more than ever comes: the handshake waits for the rest.
  const int partial = TcpConnect(port);
  ASSERT_GE(silent, 0);
  ASSERT_GE(garbage, 0);
  ASSERT_GE(partial, 0);
  const std::string junk(4096, '\x5a');
  ASSERT_EQ(send(garbage, junk.data(), junk.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(junk.size()));
  const std::string head("\x16\x03\x01\x02\x00\x01", 6);
  ASSERT_EQ(send(partial, head.data(), head.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(head.size()));
  const auto failed_at = Clock::now();

  const auto start = Clock::now();
  const Outcome served =
      RunProgram(Remote(port, key_file_, {"raw"}), Message(kQuery, 1, 0x0777, kSettings));
  const auto took = Clock::now() - start;
  ASSERT_EQ(served.code, 0) << served.err;
  EXPECT_EQ(served.out.size(), 154u);
  EXPECT_LT(took, std::chrono::seconds(1));

  // The failed one is closed only after its delay; the stalled ones after the handshake time-out.
  bool closed = false;
  ReadUntilClosed(garbage, 5000, &closed);
  EXPECT_TRUE(closed);
  EXPECT_GE(Clock::now() - failed_at, std::chrono::milliseconds(900));
  for (const int fd : {silent, partial}) {
    ReadUntilClosed(fd, 5000, &closed);
    EXPECT_TRUE(closed);
  }
  EXPECT_GE(Clock::now() - failed_at, std::chrono::milliseconds(1900));
  for (const int fd : {silent, garbage, partial}) close(fd);
  const std::string log = host.Log();
  EXPECT_NE(log.find("failed its TLS handshake"), std::string::npos) << log;
  EXPECT_NE(log.find("did not finish its TLS handshake within 2000 ms"), std::string::npos) << log;
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

// A requester that goes away with its answers on their way leaves the host writing to a
// connection reset by its peer: that ends the requester and nobody else.
TEST_F(RemoteTest, ARequesterThatVanishesWithAnswersOnTheirWayLeavesTheHostServing) {
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  const int port = TcpPort(host);
  std::string burst;
  for (int i = 0; i < 400; ++i)
    burst += Frame(Message(kQuery, 1, static_cast<std::uint16_t>(i), kSettings));
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(SendOverTlsAndVanish(port, "remote-ops", kKey, burst)) << host.Log();
  const Outcome served =
      RunProgram(Remote(port, key_file_, {"raw"}), Message(kQuery, 1, 0x0999, kSettings));
  EXPECT_EQ(served.code, 0) << served.err << host.Log();
  EXPECT_EQ(served.out.size(), 154u);
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

// A host that takes no more requesters closes a new connection at once; puxras says so and
// exits 1 on either road, rather than dying of the write to the closed socket (SIGPIPE).
class RemoteFullTest : public RemoteTest {
 protected:
  RemoteFullTest() : RemoteTest("", "max_connections = 1\n") {}
};

TEST_F(RemoteFullTest, AConnectionTheHostClosesAtOnceIsReportedAndEndsWithCodeOne) {
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  const int port = TcpPort(host);
  ASSERT_NE(port, 0) << host.Log();
  const std::string query = Message(kQuery, 1, 0x0bad, kSettings);
  Requester holder(station_.Socket());
  ASSERT_TRUE(holder.Send(Frame(query)));
  std::string buffer;
  ASSERT_EQ(holder.Next(&buffer, 5000), Requester::Got::kFrame);
  // The closing races the request's first bytes: tried a few times, so both orders are met.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const Outcome remote = RunProgram(Remote(port, key_file_, {"raw"}), query);
    EXPECT_EQ(remote.code, 1) << remote.err;
    EXPECT_NE(remote.err.find("closed the connection"), std::string::npos) << remote.err;
    EXPECT_TRUE(remote.out.empty());
    const Outcome local = RunProgram({Puxras(), "--station", station_.dir(), "raw"}, query);
    EXPECT_EQ(local.code, 1) << local.err;
    EXPECT_NE(local.err.find("closed the connection"), std::string::npos) << local.err;
  }
  EXPECT_NE(host.Log().find("already 1 requesters are connected"), std::string::npos) << host.Log();
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

// The access list judges a TCP requester by the uid its key's identity maps to.
class RemoteSecurityTest : public RemoteTest {
 protected:
  RemoteSecurityTest()
      : RemoteTest("[security]\nenabled = true\n[[security.allow]]\nusers = [" +
                   std::to_string(getuid()) + "]\n") {}
};

TEST_F(RemoteSecurityTest, TheUidOfTheProvenIdentityIsWhatTheAccessListSees) {
  constexpr const char* kOutsiderKey =
      "a1b2c3d4e5f60718293a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f90";
  WritePrivate(station_.dir() + "/transport.keys", "remote-ops " + std::to_string(getuid()) + " " +
                                                       kKey + "\noutsider 4242 " + kOutsiderKey +
                                                       "\n");
  const std::string outsider_file = KeyFile("outsider");
  WritePrivate(outsider_file, std::string("outsider ") + kOutsiderKey + "\n");
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  const int port = TcpPort(host);
  const std::string query = Message(kQuery, 1, 0x0042, kSettings);

  const Outcome refused = RunProgram(Remote(port, outsider_file, {"raw"}), query);
  EXPECT_EQ(refused.code, 9) << refused.err;  // refused, as the host tells at once
  EXPECT_TRUE(refused.out.empty());
  const Outcome served = RunProgram(Remote(port, key_file_, {"raw"}), query);
  EXPECT_EQ(served.code, 0) << served.err;
  EXPECT_EQ(served.out.size(), 154u);

  const Outcome log = RunProgram({Puxras(), "--station", station_.dir(), "log", "--json"});
  ASSERT_EQ(log.code, 0) << log.err;
  int refusals = 0;
  std::istringstream lines(log.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"kind\":2,") != std::string::npos &&
        line.find("\"reason\":7,") != std::string::npos)
      ++refusals;
  }
  EXPECT_EQ(refusals, 1) << log.out;
  EXPECT_NE(host.Log().find("identity outsider, uid 4242"), std::string::npos) << host.Log();
  EXPECT_EQ(host.Stop(), 0) << host.Log();
  const std::string logs = ReadAll(station_.dir() + "/log/errors.bin") +
                           ReadAll(station_.dir() + "/log/trace.log") + log.out + host.Log();
  for (const std::string& key :
       {std::string(kKey), std::string(kOutsiderKey), KeyBytes(kKey), KeyBytes(kOutsiderKey)}) {
    EXPECT_EQ(logs.find(key), std::string::npos);
  }
}

}  // namespace
}  // namespace e2e
