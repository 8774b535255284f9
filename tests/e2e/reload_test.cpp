// SIGHUP has a running host take in the [security] rules of station.toml and its key file
// again: the changed rules judge the next request, the new keys admit the next TCP
// requester and the old ones no longer do; a station.toml with a problem changes nothing;
// the host serves on throughout and stops on SIGTERM as before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/e2e/host_process.h"
#include "tests/e2e/tcp_relay.h"

namespace e2e {
namespace {

constexpr const char* kOldKey = "7cd1e07f19a2d846ee0b7c31f4a95d2687c1e04a3bb92f60d58e17a4c6093f2e";
constexpr const char* kNewKey = "0f5a8b2c6d9e1f3a4b7c8d0e2f1a3b5c6d7e8f90a1b2c3d4e5f60718293a4b5c";
constexpr int kRefusedExit = 9;

void WritePrivate(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  chmod(path.c_str(), 0600);
}

class Reload : public ::testing::Test {
 protected:
  Reload() : station_(Config("1")) {
    WritePrivate(station_.dir() + "/transport.keys", Keys(kOldKey));
  }
  ~Reload() override {
    unlink(old_key_.c_str());
    unlink(new_key_.c_str());
  }
  // This user may ask for the functions listed, by query and change.
  static std::string Config(const std::string& functions) {
    return "[security]\nenabled = true\n[[security.allow]]\nusers = [" + std::to_string(getuid()) +
           "]\nfunctions = [" + functions +
           "]\ntypes = [1, 5]\n[transport]\ntcp_address = \"127.0.0.1\"\n"
           "tcp_port = 0\n";
  }
  static std::string Keys(const char* key) {
    return "reload-ops " + std::to_string(getuid()) + " " + key + "\n";
  }
  void SetConfig(const std::string& text) {
    std::string all;
    {
      std::ifstream in(station_.dir() + "/station.toml");
      all.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    all = all.substr(0, all.find("[security]")) + text;
    std::ofstream(station_.dir() + "/station.toml") << all;
  }
  // SIGHUP, then waits for the host to log the n-th reload's end.
  bool Hangup(Host& host, const std::string& said, int n) {
    if (kill(host.pid(), SIGHUP) != 0) return false;
    for (int i = 0; i < 2000; ++i) {
      std::size_t count = 0;
      const std::string log = host.Log();
      for (std::size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1))
        ++count;
      if (static_cast<int>(count) >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  int Ask(const std::vector<std::string>& road, const std::string& command,
          std::string* err = nullptr) {
    std::vector<std::string> argv = road;
    argv.push_back(command);
    const Outcome o = RunProgram(argv);
    if (err != nullptr) *err = o.err;
    return o.code;
  }

  Station station_;
  const std::string old_key_ = station_.dir() + "-old.key";
  const std::string new_key_ = station_.dir() + "-new.key";
};

TEST_F(Reload, SighupTakesInTheSecurityRulesAndTheKeyFileAndServesOn) {
  WritePrivate(old_key_, std::string("reload-ops ") + kOldKey + "\n");
  WritePrivate(new_key_, std::string("reload-ops ") + kNewKey + "\n");
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  const std::string port = std::to_string(TcpPortOf(host.Log()));
  const std::vector<std::string> local = {Bin("puxras"), "--station", station_.dir()};
  const auto tcp = [&](const std::string& key) {
    return std::vector<std::string>{Bin("puxras"), "--connect", "127.0.0.1:" + port, "--key-file",
                                    key};
  };
  EXPECT_EQ(Ask(local, "station"), kRefusedExit) << "function 2 is not allowed yet";
  EXPECT_EQ(Ask(tcp(old_key_), "settings"), 0);

  SetConfig(Config("1, 2"));
  WritePrivate(station_.dir() + "/transport.keys", Keys(kNewKey));
  ASSERT_TRUE(Hangup(host, "reload: the key file taken in", 1)) << host.Log();
  EXPECT_NE(host.Log().find("reload: [security] taken in, 1 [[security.allow]] rules"),
            std::string::npos)
      << host.Log();
  EXPECT_EQ(Ask(local, "station"), 0) << "the rules changed";
  std::string err;
  EXPECT_EQ(Ask(tcp(old_key_), "settings", &err), 1) << "the old key is gone: " << err;
  EXPECT_EQ(Ask(tcp(new_key_), "station"), 0);

  // A station.toml with a problem, and a key file that is not private: both kept as they were.
  SetConfig("[security]\nenabled = \"yes\"\n");
  chmod((station_.dir() + "/transport.keys").c_str(), 0644);
  ASSERT_TRUE(Hangup(host, "reload: the key file kept as it was", 1)) << host.Log();
  EXPECT_NE(host.Log().find("reload: [security] kept as it was, station.toml has a problem"),
            std::string::npos)
      << host.Log();
  EXPECT_EQ(Ask(local, "station"), 0);
  EXPECT_EQ(Ask(tcp(new_key_), "station"), 0);

  // Turning checks off takes a restart: said, and the rules go on judging.
  chmod((station_.dir() + "/transport.keys").c_str(), 0600);
  SetConfig(
      "[security]\nenabled = false\n[transport]\ntcp_address = \"127.0.0.1\"\ntcp_port = 0\n");
  ASSERT_TRUE(Hangup(host, "reload: the key file taken in", 2)) << host.Log();
  EXPECT_NE(host.Log().find("[security] enabled is now false, but the request handler asks"),
            std::string::npos)
      << host.Log();
  EXPECT_EQ(Ask(local, "station"), kRefusedExit) << "checked still, and no rule admits it now";

  EXPECT_EQ(host.Stop(), 0) << host.Log();
  EXPECT_NE(host.Log().find("stopping on Terminated"), std::string::npos) << host.Log();
}

}  // namespace
}  // namespace e2e
