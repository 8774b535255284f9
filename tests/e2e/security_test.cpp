// Requesters as other local users: admitted by the [transport] group, then judged by the
// security module by the identity the socket proves, whatever prefix they send.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "tests/e2e/host_process.h"

namespace e2e {
namespace {

constexpr uid_t kOutsider = 4242;  // admitted by the group, not in the access list
constexpr gid_t kRequesterGroup = 4243;
constexpr uid_t kStranger = 4244;  // in neither
constexpr int kPatienceMs = 5000;
constexpr int kSilenceMs = 1500;

std::string Query(std::uint16_t correlation) { return Message(5, 1, correlation, 1); }

// What a requester in another process met.
enum class Met : char { kResponse = 'R', kNothing = 'N', kClosed = 'C', kNoConnection = 'X' };

// Runs a requester as uid/gid (with the one supplementary group given) in a child process: it
// sends the frames and says what came back.
Met AsOtherUser(const std::string& socket, uid_t uid, gid_t gid, gid_t supplementary,
                const std::string& frames) {
  int report[2];
  if (pipe(report) != 0) return Met::kNoConnection;
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    Met met = Met::kNoConnection;
    if (setgroups(1, &supplementary) == 0 && setgid(gid) == 0 && setuid(uid) == 0) {
      Requester r(socket);
      std::string buffer;
      if (r.connected() && r.Send(frames)) {
        const Requester::Got got = r.Next(&buffer, kSilenceMs);
        met = got == Requester::Got::kFrame    ? Met::kResponse
              : got == Requester::Got::kClosed ? Met::kClosed
                                               : Met::kNothing;
      } else if (r.connected()) {
        met = Met::kClosed;
      }
    }
    const char c = static_cast<char>(met);
    if (write(report[1], &c, 1) != 1) _exit(2);
    _exit(0);
  }
  close(report[1]);
  char c = static_cast<char>(Met::kNoConnection);
  pollfd p{report[0], POLLIN, 0};
  if (poll(&p, 1, 20000) != 1 || read(report[0], &c, 1) != 1)
    c = static_cast<char>(Met::kNoConnection);
  close(report[0]);
  kill(pid, SIGKILL);
  int status;
  waitpid(pid, &status, 0);
  return static_cast<Met>(c);
}

// Entries of kind 2, reason 7 (a refusal of the security check) in the station's error log.
int Refusals(const Station& station) {
  const Outcome o = RunProgram({Bin("puxras"), "--station", station.dir(), "log", "--json"});
  EXPECT_EQ(o.code, 0) << o.err;
  int n = 0;
  std::istringstream lines(o.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"kind\":2,") != std::string::npos &&
        line.find("\"reason\":7,") != std::string::npos)
      ++n;
  }
  return n;
}

class SecurityTest : public ::testing::Test {
 protected:
  SecurityTest()
      : station_("[security]\nenabled = true\n[[security.allow]]\nusers = [" +
                 std::to_string(getuid()) +
                 "]\n[transport]\ngroup = " + std::to_string(kRequesterGroup) + "\n") {}

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run requesters as other users";
    // The other users must reach srd.sock: the folder is the group's to pass through.
    ASSERT_EQ(chown(station_.dir().c_str(), static_cast<uid_t>(-1), kRequesterGroup), 0);
    ASSERT_EQ(chmod(station_.dir().c_str(), 0710), 0);
  }

  Station station_;
};

TEST_F(SecurityTest, AnOutsiderIsRefusedWhileOthersAreServedAndTheProvenIdentityCounts) {
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  struct stat st {};
  ASSERT_EQ(stat(station_.Socket().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(st.st_gid, kRequesterGroup);

  // Its prefix names the station's user; the transport's word is the outsider's uid.
  EXPECT_EQ(AsOtherUser(station_.Socket(), kOutsider, kRequesterGroup, kRequesterGroup,
                        Frame(Query(0x4242), getuid())),
            Met::kNothing);
  EXPECT_EQ(Refusals(station_), 1);

  // The station's user is served, also with the outsider's uid in its prefix.
  Requester r(station_.Socket());
  ASSERT_TRUE(r.Send(Frame(Query(0x0001), kOutsider)));
  std::string buffer;
  ASSERT_EQ(r.Next(&buffer, kPatienceMs), Requester::Got::kFrame);
  EXPECT_EQ(Le16(buffer, 4 + 2), 0x0001);
  EXPECT_EQ(Refusals(station_), 1);

  // Whoever is neither the station's user nor in the group is kept out by the socket's mode,
  // and by the transport's check of its credentials when the mode lets anyone connect.
  EXPECT_EQ(AsOtherUser(station_.Socket(), kStranger, kStranger, kStranger, Frame(Query(0x4244))),
            Met::kNoConnection);
  ASSERT_EQ(chmod(station_.dir().c_str(), 0711), 0);
  ASSERT_EQ(chmod(station_.Socket().c_str(), 0666), 0);
  EXPECT_EQ(AsOtherUser(station_.Socket(), kStranger, kStranger, kStranger, Frame(Query(0x4244))),
            Met::kClosed);
  EXPECT_EQ(Refusals(station_), 1);
  EXPECT_EQ(host.Stop(), 0);
  EXPECT_NE(host.Log().find("refused a requester (uid 4244"), std::string::npos) << host.Log();
}

TEST_F(SecurityTest, AGroupMemberOutsideTheAccessListIsRefusedAndKeepsItsConnection) {
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  // Admitted by the group as a supplementary one; two requests on one connection, both
  // refused, neither closes it.
  EXPECT_EQ(AsOtherUser(station_.Socket(), kOutsider, kOutsider, kRequesterGroup,
                        Frame(Query(0x0010)) + Frame(Query(0x0011))),
            Met::kNothing);
  EXPECT_EQ(Refusals(station_), 2);
  EXPECT_EQ(host.Stop(), 0);
}

}  // namespace
}  // namespace e2e
