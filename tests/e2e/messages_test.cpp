// What puxras says when a request cannot be made or answered, with the exit code: each case
// as the user meets it, the message naming what happened and the next step.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <fstream>
#include <string>
#include <thread>

#include "tests/e2e/host_process.h"

namespace e2e {
namespace {

// Runs the built puxras and puxstation programs against test stations and compares the exit code
// and the error text with what a user should see. Two helpers build the command lines, and
// RunProgram returns the code and text as an Outcome. The first test walks a table of cases
// sharing one hosted station and one that has no host. The second breaks connections: the host
// turns a user away, then it is killed during a download. Checks that run puxras as another user
// are made only when the tests run as root.
constexpr gid_t kRequesterGroup = 4250;
constexpr uid_t kStranger = 4251;  // neither the station's user nor in its group

// A class-2 message: the handler gives no response to it.
std::string Unanswered() { return std::string{5, 2, 0, 0, 0, 0, 1, 0, 10, 0}; }

// An `as` of 0 means no switch: puxras runs as whoever runs the test. Any other value puts setpriv
// in front, which takes that number as both user and group id and then executes puxras.
// `--station` goes before `args`, which start with the subcommand or with further options such as
// `--timeout`.
std::vector<std::string> Puxras(const std::string& station, std::vector<std::string> args,
                                uid_t as = 0) {
  std::vector<std::string> argv;
  if (as != 0) {
    // Without --clear-groups the process would keep the caller's supplementary groups, and one of
    // those could let the stranger in.
    argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(as), "--regid=" + std::to_string(as),
            "--clear-groups"};
  }
  argv.push_back(Bin("puxras"));
  argv.push_back("--station");
  argv.push_back(station);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::vector<std::string> PuxstationIn(const std::string& station, std::vector<std::string> args) {
  std::vector<std::string> argv = {Bin("puxstation"), "--station", station};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

// Binding with sin_port left at 0 makes the kernel pick a free port, and getsockname reads the
// choice back. The socket never listens, so a later connect to that port is refused. Returns 0
// when any step fails, which the caller must check.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  if (fd >= 0) close(fd);
  return port;
}

TEST(Messages, EachCaseSaysWhatHappenedAndWhatToDo) {
  Station station("[transport]\ngroup = " + std::to_string(kRequesterGroup) + "\n");
  // Never given a Host, so it has no srd.sock; cases that need a valid station without a running
  // host use it.
  Station idle;
  // Never created. It stands for a folder without a station, for the folder of a handler that is
  // not there and, with ".json" added, for an absent states file.
  const std::string missing = station.dir() + "/missing";
  // A port nothing listens on: bound, then closed again.
  const int closed_port = FreeLoopbackPort();
  ASSERT_NE(closed_port, 0);
  const std::string key_file = station.dir() + "/messages.key";
  {
    // The unnamed stream is destroyed at the end of this statement, so the text is written out
    // before the chmod and before puxras reads the file.
    std::ofstream(key_file) << "messages 00112233445566778899aabbccddeeff\n";
    ASSERT_EQ(chmod(key_file.c_str(), 0600), 0);
  }
  Host host(station);
  ASSERT_TRUE(host.ready()) << host.Log();
  const bool root = geteuid() == 0;
  if (root) {
    // Others get no search permission on the folder, so connect fails for kStranger with
    // "Permission denied". The second test uses 0711 to let the same user past this point.
    ASSERT_EQ(chmod(station.dir().c_str(), 0710), 0);
  }

  struct Case {
    const char* what;
    std::vector<std::string> argv;
    std::string input;
    // In this table 2 goes with a bad option value, 4 with a request that gets no response, and 1
    // with every other failure.
    int code;
    std::string message;
    // Set where the command switches user through setpriv, which only root can do; such a case is
    // passed over otherwise.
    bool needs_root;
  };
  const Case cases[] = {
      {"no station in the folder", Puxras(missing, {"settings"}), "", 1,
       "puxras settings: no station at " + missing + "; make one with 'puxstation init " + missing +
           "'\n",
       false},
      {"no host serves the station", Puxras(idle.dir(), {"settings"}), "", 1,
       "puxras settings: no station host serves " + idle.dir() +
           " (there is no srd.sock): start one with `puxstation run`, or give --direct to handle "
           "the "
           "request in this process\n",
       false},
      {"a time-out of 0", Puxras(station.dir(), {"--timeout", "0", "settings"}), "", 2,
       "--timeout: '0' is no time-out: give a number of seconds above 0, such as 30\n"
       "Run with --help for more information.\n",
       false},
      {"a request the station answers never, told at once",
       Puxras(station.dir(), {"--timeout", "0.5", "raw"}), Unanswered(), 4,
       "puxras: the station gives no response to this request\n", false},
      {"the socket's mode keeps the user out", Puxras(station.dir(), {"settings"}, kStranger), "",
       1,
       "puxras settings: cannot connect to " + station.Socket() +
           ": Permission denied: the host admits the users of the station's [transport] group; ask "
           "for this user to be added to it (then log in again), or give --direct\n",
       true},
      {"no station in the folder, handled in process", Puxras(missing, {"--direct", "settings"}),
       "", 1,
       "puxras settings: no station at " + missing + "; make one with 'puxstation init " + missing +
           "'\n",
       false},
      {"no station for puxstation", PuxstationIn(missing, {"status"}), "", 1,
       "puxstation status: no station at " + missing + "; make one with 'puxstation init " +
           missing + "'\n",
       false},
      {"no station to run", PuxstationIn(missing, {"run"}), "", 1,
       "puxstation: no station at " + missing + "; make one with 'puxstation init " + missing +
           "'\npuxstation: not started: 1 problem(s); `puxstation check` lists them too\n",
       false},
      {"an object the station does not have",
       PuxstationIn(idle.dir(), {"remove-object", "\\SEM\\NOPE", "--yes"}), "", 1,
       "puxstation remove-object: the station has no object \\SEM\\NOPE; 'puxstation status' lists "
       "the objects "
       "it has\n",
       false},
      {"a request handler that is not there",
       PuxstationIn(idle.dir(), {"run", "--module", missing + "/X.so"}), "", 1,
       "puxstation: hosting the station " + idle.dir() +
           " (process PID)\npuxstation: cannot load the request "
           "handler: " +
           missing +
           "/X.so: cannot open shared object file: No such file or directory; give the built "
           "PUXRSSRD.so with --module FILE, or leave --module out to use the one next to "
           "puxstation\n",
       false},
      {"nothing listens at the --connect address",
       Puxras(station.dir(), {"--connect", "127.0.0.1:" + std::to_string(closed_port), "--key-file",
                              key_file, "settings"}),
       "", 1,
       "puxras settings: cannot connect to 127.0.0.1:" + std::to_string(closed_port) +
           ": Connection refused: no station host listens there; check the address against the "
           "station's "
           "[transport] tcp_address and tcp_port (the host's log line 'listening on TCP' names the "
           "port)\n",
       false},
      {"a states file that is not there",
       Puxras(station.dir(), {"states", "apply", missing + ".json"}), "", 1,
       "puxras states apply: cannot read " + missing +
           ".json: No such file or directory; give the file 'puxras states --json' wrote, or - for "
           "standard input\n",
       false},
  };
  for (const Case& c : cases) {
    if (c.needs_root && !root) continue;
    const Outcome o = RunProgram(c.argv, c.input, 20000);
    EXPECT_EQ(o.code, c.code) << c.what << "\n" << o.err;
    // A host's lines name its process, which differs from run to run.
    EXPECT_EQ(std::regex_replace(o.err, std::regex(R"(\(process [0-9]+\))"), "(process PID)"),
              c.message)
        << c.what;
  }
}

// The host closes the connection of a user it does not admit before any response, and of
// an admitted one part way through a retrieval when it stops: the messages tell them apart.
TEST(Messages, AClosedConnectionSaysWhetherTheUserWasAdmitted) {
  Station station("[transport]\ngroup = " + std::to_string(kRequesterGroup) + "\n");
  {
    // 48 << 20 is 50331648 bytes, about 1612 chunks of 31232 bytes, so that the retrieval is
    // likely to be still going when the host is killed.
    std::string big(48 << 20, 'x');
    std::ofstream(station.dir() + "/drives/C/BIG.BIN", std::ios::binary) << big;
  }
  Host host(station);
  ASSERT_TRUE(host.ready()) << host.Log();
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(station.dir().c_str(), 0711), 0);
    // With the folder searchable and the socket open to everybody, the file modes no longer stop
    // the stranger, and the refusal has to come from the host itself. The socket exists only once
    // the host is up, so this follows ready().
    ASSERT_EQ(chmod(station.Socket().c_str(), 0666), 0);
    const Outcome o = RunProgram(Puxras(station.dir(), {"settings"}, kStranger), "", 20000);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(
        o.err,
        "puxras settings: the station host closed the connection without a response: it admits "
        "only the users of the station's [transport] group (and its own user); ask for this user "
        "to be added, or check that the host still runs; it also closes a new connection while "
        "it takes no more requesters of this user, or none at all\n");
  }

  const std::string out = station.dir() + "/big.out";
  Outcome got;
  // The thread writes `got` and the test reads it only after join(), so no lock is needed.
  std::thread get([&] {
    got = RunProgram(Puxras(station.dir(), {"get", "C:\\BIG.BIN", "-o", out}), "", 60000);
  });
  const std::string part = station.dir() + "/.big.out.part-";
  bool started = false;
  // Waits up to 2000 rounds of 5 ms, about 10 seconds, for a temporary file that is not empty:
  // proof that data has arrived and the kill lands after the start.
  for (int i = 0; i < 2000 && !started; ++i) {
    for (const auto& e : std::filesystem::directory_iterator(station.dir())) {
      // rfind with position 0 tests for a prefix, as the end of the temporary file's name is not
      // known here.
      if (e.path().string().rfind(part, 0) == 0 && e.file_size() > 0) started = true;
    }
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // EXPECT, not ASSERT: returning here would destroy a thread that is still joinable, which ends
  // the whole test program.
  EXPECT_TRUE(started);
  // SIGKILL cannot be caught, so the host neither finishes a response nor removes srd.sock; hence
  // the "left from a host that ended" wording accepted below.
  kill(host.pid(), SIGKILL);
  get.join();
  // A download that won the race has no error to examine, so the test is skipped rather than
  // failed.
  if (got.code == 0) GTEST_SKIP() << "the retrieval ended before the host did";
  EXPECT_EQ(got.code, 1) << got.err;
  // Killed while a chunk request was on its way, or between two: either way no word of
  // admission.
  const std::string part_way =
      "puxras get: the station host closed the connection part way (it stopped, or dropped this "
      "requester); run the command again once 'puxstation status' shows the host ready\n";
  const std::string gone =
      "puxras get: no station host serves " + station.dir() +
      " (srd.sock is left from a host that ended): start one with `puxstation run`, or "
      "give --direct to handle the request in this process\n";
  // A get that loses its connection part way starts again once, and says so first.
  const std::string again = "; starting again from chunk 0\n";
  const std::size_t said = got.err.find(again);
  // Keeps only what follows the restart notice, so the final message is compared alone; without a
  // notice the whole text is that message.
  const std::string last =
      said == std::string::npos ? got.err : got.err.substr(said + again.size());
  EXPECT_TRUE(last == part_way || last == gone) << got.err;
}

}  // namespace
}  // namespace e2e
