// puxstation as a service manager runs it: the notify socket told READY=1 and STOPPING=1,
// journal priorities on a journal stream, `puxstation stop` and the exit codes of
// `puxstation status` (SIGHUP's reload: reload_test.cpp).
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/e2e/host_process.h"

namespace e2e {
namespace {

// A service manager's notify socket: a datagram socket at a path, or an abstract name.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& name) : name_(name) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    name.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (name[0] == '@') addr.sun_path[0] = '\0';
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&addr), size) != 0)
      ADD_FAILURE() << "bind " << name;
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
  }
  ~NotifySocket() {
    unsetenv("NOTIFY_SOCKET");
    close(fd_);
    if (name_[0] == '/') unlink(name_.c_str());
  }
  // The next datagram, or "" after timeout_ms.
  std::string Next(int timeout_ms) const {
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[4096];
    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }

 private:
  std::string name_;
  int fd_ = -1;
};

int Status(const Station& station) {
  return RunProgram({Bin("puxstation"), "--station", station.dir(), "status"}).code;
}

// Both forms of NOTIFY_SOCKET get READY=1 once srd.sock serves, RELOADING=1 and READY=1 on
// SIGHUP, and STOPPING=1 at the stop;
// `puxstation stop` stops the host, which ends with 0, and status says 0 then 3.
TEST(ServiceManager, NotifySocketHearsReadyAndStoppingAndStopEndsTheHost) {
  for (const bool abstract : {false, true}) {
    SCOPED_TRACE(abstract ? "abstract name" : "socket path");
    Station station;
    const std::string name =
        abstract ? "@pux-notify-" + std::to_string(getpid()) : station.dir() + "-notify.sock";
    NotifySocket notify(name);
    Host host(station);
    ASSERT_TRUE(host.ready()) << host.Log();
    const std::string ready = notify.Next(20000);
    EXPECT_EQ(ready.rfind("READY=1\n", 0), 0u) << ready;
    EXPECT_NE(ready.find("STATUS=serving " + station.Socket()), std::string::npos) << ready;
    EXPECT_EQ(Status(station), 0);

    // A reload is told as the manager's reload protocol has it, and the host serves on.
    ASSERT_EQ(kill(host.pid(), SIGHUP), 0);
    const std::string reloading = notify.Next(5000);
    EXPECT_EQ(reloading.rfind("RELOADING=1\nMONOTONIC_USEC=", 0), 0u) << reloading;
    const std::string reloaded = notify.Next(5000);
    EXPECT_EQ(reloaded.rfind("READY=1\n", 0), 0u) << reloaded;
    EXPECT_EQ(Status(station), 0);

    const Outcome stop = RunProgram({Bin("puxstation"), "--station", station.dir(), "stop"});
    EXPECT_EQ(stop.code, 0) << stop.err;
    EXPECT_NE(stop.err.find("(process " + std::to_string(host.pid()) + ") has stopped"),
              std::string::npos)
        << stop.err;
    const std::string stopping = notify.Next(5000);
    EXPECT_EQ(stopping.rfind("STOPPING=1\n", 0), 0u) << stopping;
    EXPECT_EQ(host.Stop(), 0) << host.Log();
    EXPECT_EQ(Status(station), 3);
  }
}

TEST(ServiceManager, StopWithoutAHostSaysSoAndFails) {
  Station station;
  const Outcome o = RunProgram({Bin("puxstation"), "--station", station.dir(), "stop"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("no host runs on " + station.dir()), std::string::npos) << o.err;
  EXPECT_EQ(Status(station), 3);
}

// A host.lock whose number names a live process that is not the host: that process is left
// alone (here: this test, which would die of SIGTERM).
TEST(ServiceManager, StopSignalsOnlyTheProcessThatHoldsTheLock) {
  Station station;
  Host host(station);
  ASSERT_TRUE(host.ready()) << host.Log();
  { std::ofstream(station.dir() + "/host.lock", std::ios::in | std::ios::out) << getpid() << "\n"; }
  const Outcome o = RunProgram({Bin("puxstation"), "--station", station.dir(), "stop"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("nothing was signalled"), std::string::npos) << o.err;
  EXPECT_EQ(Status(station), 0) << "the host still runs";
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

// On the journal's stream (JOURNAL_STREAM names standard error's file) each line carries its
// priority; elsewhere the lines stay plain.
TEST(ServiceManager, LogLinesCarryJournalPrioritiesOnlyOnTheJournalStream) {
  for (const bool journal : {true, false}) {
    SCOPED_TRACE(journal ? "journal stream" : "another file");
    Station station("[not toml");
    // The host's log file is opened by truncating this one, so it keeps its inode.
    const std::string log = station.dir() + "-host.log";
    std::ofstream(log).flush();
    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    const std::string stream =
        journal ? std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)
                : std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1);
    setenv("JOURNAL_STREAM", stream.c_str(), 1);
    Host failing(station);
    unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(failing.ready());
    const std::string text = failing.Log();
    EXPECT_EQ(text.find(journal ? "<3>puxstation: " : "puxstation: "), 0u) << text;
    if (!journal) {
      EXPECT_EQ(text.find('<'), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace e2e
