// The station's error log read over TCP + TLS: puxras fetches its files from drive L: with
// chunked retrieval, which the station's security rules judge like any request, and shows
// what a local read of the same files shows, across rotated files too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/e2e/host_process.h"
#include "tests/e2e/tcp_relay.h"

namespace e2e {
namespace {

constexpr const char* kKey = "3a9ee07f19a2d846ee0b7c31f4a95d2687c1e04a3bb92f60d58e17a4c6093f2e";
constexpr int kNotCopiedExit = 6;
constexpr int kUsageExit = 2;

void WritePrivate(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  chmod(path.c_str(), 0600);
}

class RemoteLogTest : public ::testing::Test {
 protected:
  // This user may fetch files (type 3) and nothing else; more goes into station.toml first.
  explicit RemoteLogTest(const std::string& more = "")
      : station_(more + "[security]\nenabled = true\n[[security.allow]]\nusers = [" +
                 std::to_string(getuid()) +
                 "]\ntypes = [3]\n[transport]\ntcp_address = \"127.0.0.1\"\ntcp_port = 0\n") {
    WritePrivate(station_.dir() + "/transport.keys",
                 "log-ops " + std::to_string(getuid()) + " " + kKey + "\n");
    WritePrivate(key_file_, std::string("log-ops ") + kKey + "\n");
  }
  ~RemoteLogTest() override { unlink(key_file_.c_str()); }

  std::vector<std::string> Remote(int port, std::vector<std::string> args) const {
    std::vector<std::string> argv = {Bin("puxras"), "--connect",
                                     "127.0.0.1:" + std::to_string(port), "--key-file", key_file_};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  std::vector<std::string> Local(std::vector<std::string> args) const {
    std::vector<std::string> argv = {Bin("puxras"), "--station", station_.dir()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  // Entries of the suite's kind written by another process of the station, data TAG/0/N.
  void WriteEntries(unsigned n, const std::string& tag) const {
    ASSERT_EQ(
        RunProgram({Bin("station_peer"), station_.dir(), "log", std::to_string(n), "1", tag}).code,
        0);
  }
  // Each set of log options gives over TCP what a read of the station's files gives.
  void ExpectRemoteShowsWhatLocalShows(int port) const {
    const std::vector<std::vector<std::string>> selections = {
        {"log", "--json"},
        {"log"},
        {"log", "-n", "3", "--kind", "suite", "--json"},
        {"log", "--since", "@0", "--kind", "log"}};
    for (const auto& args : selections) {
      SCOPED_TRACE(args.back());
      const Outcome local = RunProgram(Local(args));
      const Outcome remote = RunProgram(Remote(port, args));
      ASSERT_EQ(local.code, 0) << local.err;
      ASSERT_EQ(remote.code, 0) << remote.err;
      EXPECT_EQ(remote.out, local.out);
    }
  }

  Station station_;
  const std::string key_file_ = station_.dir() + "-log.key";
};

TEST_F(RemoteLogTest, ShowsTheEntryARemoteRequestJustCausedAndFollowsNewOnes) {
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  const int port = TcpPortOf(host.Log());
  ASSERT_NE(port, 0) << host.Log();

  const Outcome missing =
      RunProgram(Remote(port, {"get", "C:\\NOSUCH.DAT", "-o", station_.dir() + "-nosuch"}));
  ASSERT_EQ(missing.code, kNotCopiedExit) << missing.err;
  const Outcome shown = RunProgram(Remote(port, {"log", "--json", "-n", "1"}));
  ASSERT_EQ(shown.code, 0) << shown.err;
  // The failed copy of the work file: call 0x1091, extra 2 (file not found).
  EXPECT_NE(shown.out.find("\"kind\":1,"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\"reason\":4241,"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("\"extra\":2,"), std::string::npos) << shown.out;
  ExpectRemoteShowsWhatLocalShows(port);

  // Drive L: holds the error log's files and nothing else of the station's log folder.
  const Outcome trace = RunProgram(Remote(port, {"get", "L:\\TRACE.LOG", "-o", "-"}));
  EXPECT_EQ(trace.code, kNotCopiedExit) << trace.err;
  EXPECT_EQ(RunProgram(Remote(port, {"--direct", "log"})).code, kUsageExit);

  Background follow(Remote(port, {"log", "--follow", "--kind", "suite"}));
  ASSERT_TRUE(follow.Said("-- No entries --", 20000));
  WriteEntries(1, "FOLLOWED");
  EXPECT_TRUE(follow.Said("FOLLOWED/0/0", 20000));
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

class RotatedRemoteLogTest : public RemoteLogTest {
 protected:
  RotatedRemoteLogTest() : RemoteLogTest("[errpr]\nfile_bytes = 4096\nfiles = 2\n") {}
};

TEST_F(RotatedRemoteLogTest, ReadsEveryRotatedFileAsTheLocalReadDoes) {
  Host host(station_);
  ASSERT_TRUE(host.ready()) << host.Log();
  const int port = TcpPortOf(host.Log());
  ASSERT_NE(port, 0) << host.Log();
  // About 80 entries fill a file: the oldest file has been rotated out, and counted, by then.
  WriteEntries(300, "ROTATED");
  ASSERT_TRUE(std::ifstream(station_.dir() + "/log/errors.bin.2").good());
  std::string index;
  std::getline(std::ifstream(station_.dir() + "/log/errors.idx"), index);
  EXPECT_EQ(index, "2");
  ExpectRemoteShowsWhatLocalShows(port);
  const Outcome all = RunProgram(Remote(port, {"log", "--json"}));
  EXPECT_NE(all.out.find("\"data_text\":\"ROTATED/0/299\""), std::string::npos);
  EXPECT_NE(all.out.find("entries dropped: the oldest rotated file was removed"),
            std::string::npos);
  EXPECT_EQ(host.Stop(), 0) << host.Log();
}

}  // namespace
}  // namespace e2e
