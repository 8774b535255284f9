// The puxstation program as a user runs it: finding the station folder, init, check, and the
// exit codes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code;
  std::string output;  // stdout and stderr together
};

// Makes s one shell word. Within single quotes only the quote itself is special, so it is written
// by closing, adding an escaped quote and opening again: it's becomes 'it'\''s'. An empty s
// becomes '', which is still an argument.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command line; its output and errors together.
Outcome Shell(const std::string& cmd) {
  Outcome r{-1, ""};
  r.code = test::RunShell(cmd, &r.output);
  return r;
}

// Runs puxstation with args (already quoted) in an environment without PUXRAS_STATION, plus
// the assignments in env ("NAME=value ...", quoted).
Outcome Puxstation(const std::string& args, const std::string& env = "") {
  // The variable is removed first and env comes after, so a caller's own PUXRAS_STATION never
  // leaks in, yet a test can still set one. PUX_BIN_DIR has to be a string literal, because it is
  // joined to the next one by the compiler.
  return Shell("env -u PUXRAS_STATION " + env + " " + Quote(PUX_BIN_DIR "/puxstation") + " " +
               args + " 2>&1");
}

// Checks one file at the top and one deep in the C drive, so a station with only its configuration
// does not count.
bool IsStation(const std::string& dir) {
  return fs::is_regular_file(dir + "/station.toml") &&
         fs::is_regular_file(dir + "/drives/C/NIR/PUX.DAT");
}

// Every way of naming the folder makes the station there.
TEST(PuxstationInit, FindsTheFolderInEveryWay) {
  struct Case {
    const char* what;
    std::string args;
    std::string env;
    std::string made;  // relative to the test's folder
  };
  TempDir tmp;
  const std::string st = Quote(tmp / "st");
  // Where two folders are named, the losing one is always "other". The loop checks that it was not
  // created, which proves the precedence: the positional folder beats --station, and --station
  // beats PUXRAS_STATION.
  const Case cases[] = {
      {"positional", "init " + st, "", "st"},
      {"--station before the command", "--station " + st + " init", "", "st"},
      {"--station after the command", "init --station " + st, "", "st"},
      {"--station=DIR", "--station=" + st + " init", "", "st"},
      {"PUXRAS_STATION", "init", "PUXRAS_STATION=" + st, "st"},
      {"--station over PUXRAS_STATION", "--station " + st + " init",
       "PUXRAS_STATION=" + Quote(tmp / "other"), "st"},
      {"positional over --station", "--station " + Quote(tmp / "other") + " init " + st, "", "st"},
      {"the default under XDG_STATE_HOME", "init", "XDG_STATE_HOME=" + Quote(tmp / "state"),
       "state/puxras/station"},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // The cases share their folders, and init refuses one that is not empty, so what the last case
    // made has to go first. The error_code form keeps a failed removal from throwing out of the
    // test.
    fs::remove_all(tmp / "st", ec);
    fs::remove_all(tmp / "other", ec);
    fs::remove_all(tmp / "state", ec);
    const Outcome r = Puxstation(c.args, c.env);
    EXPECT_EQ(r.code, 0) << c.what << "\n" << r.output;
    EXPECT_TRUE(IsStation(tmp / c.made)) << c.what;
    EXPECT_FALSE(fs::exists(tmp / "other")) << c.what;
    EXPECT_NE(r.output.find("Made a station in " + (tmp / c.made)), std::string::npos)
        << c.what << "\n"
        << r.output;
  }
}

TEST(PuxstationInit, RefusesANonEmptyFolderWithExitCode1) {
  TempDir tmp;
  ASSERT_TRUE(WriteBytes(tmp / "keep.txt", "x"));
  const Outcome r = Puxstation("init " + Quote(tmp.path().string()));
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("is not empty"), std::string::npos) << r.output;
  // The refusal has to come before anything is written into the folder.
  EXPECT_FALSE(fs::exists(tmp / "station.toml"));
}

TEST(PuxstationCheck, SaysOkForANewStation) {
  TempDir tmp;
  ASSERT_EQ(Puxstation("init " + Quote(tmp / "st")).code, 0);
  const Outcome r = Puxstation("check --station " + Quote(tmp / "st"));
  EXPECT_EQ(r.code, 0) << r.output;
  // Compares the whole output, so a warning beside the result would fail the test too.
  EXPECT_EQ(r.output, "configuration ok\n");
}

TEST(PuxstationCheck, ListsEveryProblem) {
  TempDir tmp;
  ASSERT_EQ(Puxstation("init " + Quote(tmp / "st")).code, 0);
  ASSERT_TRUE(WriteBytes(tmp / "st/station.toml",
                         "[drives]\nC = 'drives/C'\nE = 'nowhere'\n[country]\ncodepage = 'x'\n"
                         "[[faults]]\nop = 'opne'\ncode = 5\n"));
  Outcome r = Puxstation("--station " + Quote(tmp / "st") + " check");
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("line 5: country.codepage: must be an integer"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("line 7: faults[1].op: unknown operation"), std::string::npos)
      << r.output;

  // Once the text is right, the drive folder that does not exist is the problem left.
  ASSERT_TRUE(WriteBytes(tmp / "st/station.toml", "[drives]\nC = 'drives/C'\nE = 'nowhere'\n"));
  r = Puxstation("--station " + Quote(tmp / "st") + " check");
  EXPECT_EQ(r.code, 1) << r.output;
  // A relative drive folder is taken from the station's folder, so 'nowhere' is reported as
  // st/nowhere.
  EXPECT_EQ(r.output, "drive E: the folder " + (tmp / "st/nowhere") + " does not exist\n");
}

TEST(PuxstationCheck, FailsWhereThereIsNoStation) {
  TempDir tmp;
  // The folder exists but is empty, so it is the lack of a station in it that is reported, not the
  // lack of a folder.
  const Outcome r = Puxstation("check", "PUXRAS_STATION=" + Quote(tmp.path().string()));
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(
      r.output.find("no station at " + tmp.path().string() + "; make one with 'puxstation init"),
      std::string::npos)
      << r.output;
}

TEST(PuxstationUsage, ErrorsExitWith2) {
  // The first entry is no command at all. The quoted empty words reach the program as real
  // arguments; they must be refused, not replaced by a default folder.
  for (const char* args : {"", "frobnicate", "init --bogus", "check extra", "--station", "init a b",
                           "init ''", "--station '' check", "check --station ''",
                           "--station '' init", "run --module ''", "remove-object ''"}) {
    const Outcome r = Puxstation(args);
    EXPECT_EQ(r.code, 2) << "args: " << args << "\n" << r.output;
  }
}

TEST(PuxstationUsage, HelpDescribesCommandsLookupAndExitCodes) {
  const Outcome r = Puxstation("--help");
  EXPECT_EQ(r.code, 0) << r.output;
  for (const char* part :
       {"init", "check", "--station", "PUXRAS_STATION", "XDG_STATE_HOME", "Exit codes"}) {
    EXPECT_NE(r.output.find(part), std::string::npos) << part << "\n" << r.output;
  }
}

// Mistakes a new user makes in station.toml. check lists each with its line and key and exits
// 1; run refuses on each with the same words before it opens or creates anything of the
// station (its folder, shm/ included, stays byte for byte as it was).
TEST(PuxstationConfigMistakes, CheckAndRunRefuseEachNamingLineAndKey) {
  // 32 hex digits are 16 bytes, the shortest key allowed, so the key is valid wherever this line
  // is used. The bad key below, 0011, is only two bytes.
  constexpr const char* kKey = "alpha 1000 00112233445566778899aabbccddeeff\n";
  // Valid by itself. With it the key file is needed, so in the cases that use it the key file is
  // the only thing wrong.
  constexpr const char* kTcp = "[transport]\ntcp_address = '127.0.0.1'\ntcp_port = 0\n";
  struct Case {
    std::string toml;  // appended to a new station's station.toml
    std::string keys;  // the key file's text, written when not empty
    int key_mode;
    std::string fragment;  // what check and run both say; LINE is the first appended line
  };
  // Only a fragment that begins with LINE gets a line number; the others are looked for as they
  // stand. key_mode matters only when there is key text to write.
  const Case cases[] = {
      {"[security]\nenabled = 'true'\n", "", 0, "LINE+1: security.enabled: must be true or false"},
      {"[security]\nenabeld = true\n", "", 0,
       "LINE+1: security.enabeld: unknown key: did you mean enabled?"},
      {"[[security.allow]]\nusers = ['me']\nfunctions = ['1']\n", "", 0,
       "LINE+2: security.allow[1].functions[1]: must be an integer 0..65535"},
      {"[transport]\nworkerz = 3\n", "", 0, "LINE+1: transport.workerz: unknown key"},
      {"[transport]\nworkers = 0\n", "", 0,
       "LINE+1: transport.workers: must be an integer 1..256, not 0"},
      {"[transport]\ntcp_address = 'localhost'\ntcp_port = 0\n", kKey, 0600,
       "LINE+1: transport.tcp_address: \"localhost\" is no numeric address"},
      {"[transport]\ntcp_port = 7077\n", "", 0,
       "LINE+1: transport.tcp_port: needs transport.tcp_address beside it"},
      {"[transport]\ntcp_address = '127.0.0.1'\n", "", 0,
       "LINE+1: transport.tcp_address: needs transport.tcp_port beside it"},
      {"[transport]\ngroup = 'no-such-group-here'\n", "", 0,
       "LINE+1: transport.group: there is no group \"no-such-group-here\""},
      {kTcp, kKey, 0644, "has mode 0644: group and others may have no access"},
      {kTcp, std::string(kKey) + kKey, 0600,
       "transport.keys, line 2: the identity alpha is there twice"},
      {kTcp, "alpha 1000 0011\n", 0600, "transport.keys, line 1: the key must be 16..64 bytes"},
      {kTcp, "", 0, "cannot open the key file"},
      {"[audit]\nbogus = 1\n", "", 0, "LINE+1: audit.bogus: unknown key"},
      {"[audit]\ndcp_on_rc = -1\n", "", 0, "LINE+1: audit.dcp_on_rc: must be an integer 0..65535"},
      {"[raslists]\n[[raslists.answers]]\nrc = 5\n", "", 0,
       "LINE+1: raslists.answers[1].request: is missing"},
      {"[bogus]\n", "", 0, "LINE: bogus: unknown section"},
  };
  TempDir tmp;
  const std::string st = tmp / "st";
  ASSERT_EQ(Puxstation("init " + Quote(st)).code, 0);
  const std::string base = ReadBytes(st + "/station.toml");
  // The new station's file has to end with a newline for this to hold. With 40 newlines the first
  // appended line is 41, and LINE+1 stands for 42.
  const int first_line = static_cast<int>(std::count(base.begin(), base.end(), '\n')) + 1;
  for (const Case& c : cases) {
    ASSERT_TRUE(WriteBytes(st + "/station.toml", base + c.toml));
    std::error_code ec;
    // Removes the key file of the case before. The "cannot open the key file" case depends on it,
    // as it writes none.
    fs::remove(st + "/transport.keys", ec);
    if (!c.keys.empty()) {
      ASSERT_TRUE(WriteBytes(st + "/transport.keys", c.keys));
      // Sets the mode outright, because the mode a new file gets depends on the umask of whoever
      // runs the tests.
      fs::permissions(st + "/transport.keys", static_cast<fs::perms>(c.key_mode));
    }
    std::string fragment = c.fragment;
    for (int plus = 2; plus >= 0; --plus) {
      const std::string mark = plus == 0 ? "LINE" : "LINE+" + std::to_string(plus);
      if (fragment.rfind(mark, 0) == 0) {
        fragment = "station.toml: line " + std::to_string(first_line + plus) +
                   fragment.substr(mark.size());
        break;
      }
    }
    // Taken after the case's own files are written, so the comparison at the end sees only what
    // check and run did.
    const test::Tree before = test::SnapshotTree(st);
    const Outcome check = Puxstation("--station " + Quote(st) + " check");
    EXPECT_EQ(check.code, 1) << c.toml << check.output;
    EXPECT_NE(check.output.find(fragment), std::string::npos)
        << "check of\n"
        << c.toml << "said\n"
        << check.output << "expected " << fragment;
    const Outcome run = Puxstation("--station " + Quote(st) + " run");
    EXPECT_EQ(run.code, 1) << c.toml << run.output;
    EXPECT_NE(run.output.find(fragment), std::string::npos)
        << "run of\n"
        << c.toml << "said\n"
        << run.output << "expected " << fragment;
    EXPECT_EQ(test::TreeChanges(before, test::SnapshotTree(st)), std::vector<std::string>{})
        << "run changed the station for\n"
        << c.toml;
  }
}

// Every problem of the file at once, not the first one only.
TEST(PuxstationConfigMistakes, CheckListsEveryProblemAtOnce) {
  TempDir tmp;
  const std::string st = tmp / "st";
  ASSERT_EQ(Puxstation("init " + Quote(st)).code, 0);
  // The mistakes are spread over three sections, and a good line separates some of them. A reader
  // that stopped at the first bad key or section would miss the later ones.
  ASSERT_TRUE(WriteBytes(st + "/station.toml",
                         "[security]\nenabled = 'yes'\n[transport]\nworkerz = 3\nworkers = 0\n"
                         "tcp_port = 5\n[audit]\nbogus = 1\n"));
  for (const char* command : {"check", "run"}) {
    const Outcome r = Puxstation("--station " + Quote(st) + " " + command);
    EXPECT_EQ(r.code, 1) << r.output;
    for (const char* part :
         {"line 2: security.enabled", "line 4: transport.workerz", "line 5: transport.workers",
          "line 6: transport.tcp_port", "line 8: audit.bogus"}) {
      EXPECT_NE(r.output.find(part), std::string::npos) << command << ": " << part << "\n"
                                                        << r.output;
    }
  }
}

// A station whose socket path does not fit a UNIX socket address is refused by both.
TEST(PuxstationConfigMistakes, ASocketPathTooLongIsRefusedByCheckAndRun) {
  TempDir tmp;
  // The one name of 110 characters is already over the limit of 107, so the test does not depend
  // on where the temporary folder is. init still works, as the limit concerns the socket address
  // and not the files.
  const std::string st = tmp / (std::string(110, 'd') + "/st");
  ASSERT_EQ(Puxstation("init " + Quote(st)).code, 0);
  const test::Tree before = test::SnapshotTree(st);
  for (const char* command : {"check", "run"}) {
    const Outcome r = Puxstation("--station " + Quote(st) + " " + command);
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("a UNIX socket address holds at most 107"), std::string::npos)
        << command << "\n"
        << r.output;
  }
  EXPECT_EQ(test::TreeChanges(before, test::SnapshotTree(st)), std::vector<std::string>{});
}

// What a running host holds: the write lock on host.lock, with its process id in the file.
class FakeHost {
 public:
  // Takes the lock in the test process itself, so the process id written is that of a live
  // process. A failure here does not throw; the caller has to check locked(). O_CLOEXEC keeps
  // programs the test starts from inheriting the descriptor, which would hold the lock after the
  // destructor's close.
  explicit FakeHost(const std::string& dir)
      : fd_(::open((dir + "/host.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    // Zeroed because start 0 and length 0 mean the whole file, and because an open file
    // description lock requires l_pid to be 0.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // This kind of lock belongs to the open file, not to the process, so closing another
    // descriptor of host.lock in this process does not drop it.
    locked_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
    const std::string pid = std::to_string(::getpid()) + "\n";
    locked_ =
        locked_ && ::pwrite(fd_, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
  }
  // Closing releases the lock but leaves the file and its process id behind. A command run
  // afterwards must therefore go by the lock and not by the id it finds.
  ~FakeHost() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_ = false;
};

// reset and remove-object leave a station alone while a host runs on it, say how to stop
// the host, and go ahead once it is gone.
TEST(PuxstationWipe, IsRefusedWhileAHostRunsAndSaysHowToStopIt) {
  TempDir tmp;
  const std::string st = tmp / "st";
  ASSERT_EQ(Puxstation("init " + Quote(st)).code, 0);
  const std::string pid = std::to_string(::getpid());
  for (const std::string& command :
       {std::string("reset"), std::string("remove-object '\\SEM\\PUXRAS.SEM'")}) {
    {
      // Lives only in this inner block: the lock must be gone before the same command is tried
      // again below.
      FakeHost host(st);
      ASSERT_TRUE(host.locked());
      const test::Tree before = test::SnapshotTree(st, {"host.lock"});
      // With --yes the question is out of the way, so the refusal can only come from the running
      // host.
      const Outcome r = Puxstation("--station " + Quote(st) + " " + command + " --yes");
      EXPECT_EQ(r.code, 1) << command << "\n" << r.output;
      const std::vector<std::string> parts = {"a host runs on " + st + " (process " + pid + ")",
                                              "Ctrl-C", "kill -TERM " + pid, "Nothing was changed"};
      for (const std::string& part : parts) {
        EXPECT_NE(r.output.find(part), std::string::npos) << command << ": " << part << "\n"
                                                          << r.output;
      }
      EXPECT_EQ(test::TreeChanges(before, test::SnapshotTree(st, {"host.lock"})),
                std::vector<std::string>{})
          << command;
    }
    // Standard input is not a terminal here and --yes is left out. reset comes first in the list,
    // so remove-object then works on the station that reset left.
    const Outcome r = Puxstation("--station " + Quote(st) + " " + command + " < /dev/null");
    EXPECT_EQ(r.code, 0) << "no host, no terminal: no question. " << command << "\n" << r.output;
  }
}

// At a terminal they ask first; only yes goes on, and --yes asks nothing.
TEST(PuxstationWipe, AsksAtATerminal) {
  if (::system("command -v script >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no script(1) for a terminal";
  TempDir tmp;
  const std::string st = tmp / "st";
  ASSERT_EQ(Puxstation("init " + Quote(st)).code, 0);
  struct Case {
    const char* answer;
    const char* flags;
    int code;
    bool asked;
  };
  // An empty answer is Enter alone and counts as no. In the last case "n" is waiting on the input,
  // but --yes means it is never asked for, so the reset goes ahead.
  const Case cases[] = {
      {"n", "", 1, true}, {"", "", 1, true}, {"y", "", 0, true}, {"n", "--yes", 0, false}};
  for (const Case& c : cases) {
    const std::string inner =
        Quote(PUX_BIN_DIR "/puxstation") + " --station " + Quote(st) + " reset " + c.flags;
    // script gives the program a terminal, and its -e option passes on the program's exit code,
    // which the pipeline returns as its last command. inner is quoted once more because two shells
    // read it: this one and the one script starts.
    const Outcome r = Shell("printf '%s\\n' " + Quote(c.answer) + " | script -qec " + Quote(inner) +
                            " /dev/null 2>&1");
    EXPECT_EQ(r.code, c.code) << c.answer << c.flags << "\n" << r.output;
    EXPECT_EQ(r.output.find("[y/N]") != std::string::npos, c.asked) << r.output;
  }
}

}  // namespace
