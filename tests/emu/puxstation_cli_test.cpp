// The puxstation program as a user runs it: finding the station folder, init, check, and the
// exit codes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>

#include "tests/emu/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int code;
  std::string output;  // stdout and stderr together
};

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs puxstation with args (already quoted) in an environment without PUXRAS_STATION, plus
// the assignments in env ("NAME=value ...", quoted).
Outcome Puxstation(const std::string& args, const std::string& env = "") {
  const std::string cmd = "env -u PUXRAS_STATION " + env + " " + Quote(PUX_BIN_DIR "/puxstation") +
                          " " + args + " 2>&1";
  Outcome r{-1, ""};
  FILE* p = ::popen(cmd.c_str(), "re");
  if (p == nullptr) return r;
  char buf[4096];
  for (size_t n; (n = ::fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
  const int status = ::pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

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
    fs::remove_all(tmp / "st", ec);
    fs::remove_all(tmp / "other", ec);
    fs::remove_all(tmp / "state", ec);
    const Outcome r = Puxstation(c.args, c.env);
    EXPECT_EQ(r.code, 0) << c.what << "\n" << r.output;
    EXPECT_TRUE(IsStation(tmp / c.made)) << c.what;
    EXPECT_FALSE(fs::exists(tmp / "other")) << c.what;
    EXPECT_NE(r.output.find("Made a station in " + (tmp / c.made)), std::string::npos)
        << c.what << "\n" << r.output;
  }
}

TEST(PuxstationInit, RefusesANonEmptyFolderWithExitCode1) {
  TempDir tmp;
  ASSERT_TRUE(WriteBytes(tmp / "keep.txt", "x"));
  const Outcome r = Puxstation("init " + Quote(tmp.path().string()));
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("is not empty"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(tmp / "station.toml"));
}

TEST(PuxstationCheck, SaysOkForANewStation) {
  TempDir tmp;
  ASSERT_EQ(Puxstation("init " + Quote(tmp / "st")).code, 0);
  const Outcome r = Puxstation("check --station " + Quote(tmp / "st"));
  EXPECT_EQ(r.code, 0) << r.output;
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
  EXPECT_EQ(r.output, "drive E: the folder " + (tmp / "st/nowhere") + " does not exist\n");
}

TEST(PuxstationCheck, FailsWhereThereIsNoStation) {
  TempDir tmp;
  const Outcome r = Puxstation("check", "PUXRAS_STATION=" + Quote(tmp.path().string()));
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find(tmp / "station.toml"), std::string::npos) << r.output;
}

TEST(PuxstationUsage, ErrorsExitWith2) {
  for (const char* args : {"", "frobnicate", "init --bogus", "check extra", "--station",
                           "init a b"}) {
    const Outcome r = Puxstation(args);
    EXPECT_EQ(r.code, 2) << "args: " << args << "\n" << r.output;
  }
}

TEST(PuxstationUsage, HelpDescribesCommandsLookupAndExitCodes) {
  const Outcome r = Puxstation("--help");
  EXPECT_EQ(r.code, 0) << r.output;
  for (const char* part : {"init", "check", "--station", "PUXRAS_STATION", "XDG_STATE_HOME",
                           "Exit codes"}) {
    EXPECT_NE(r.output.find(part), std::string::npos) << part << "\n" << r.output;
  }
}

}  // namespace
