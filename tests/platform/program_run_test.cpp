// Programs run on a temporary station: how they are found, what they receive, how their end
// is reported, that no child is left behind, and the station's bound on sleeps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "emu/os/faults.h"
#include "emu/station/station.h"
#include "emu/station/system_log.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "rassrd/platform/os_programs.h"
#include "rassrd/platform/os_sleep.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_station.h"

namespace {

namespace fs = std::filesystem;

// Starts small shell scripts, stored as .EXE files in a temporary station, through OsExecPgm and
// compares return codes, end codes and output with what is expected. A test first writes its
// scripts into the station's folders, then runs them by name; the exit code or an output file
// tells which script ran and what it received. Synchronous runs are judged by their result codes,
// asynchronous ones by watching the process in /proc. The station's home must be entered before a
// bare or relative name can be looked up.
constexpr char kNoArguments[] = "";

// An argument block: the program name, the argument text, the closing empty string.
std::string Block(const std::string& program, const std::string& text) {
  // The zero bytes are part of the string: "ARGS.EXE" and "/S" give ARGS.EXE, 0, /S, 0, 0. Callers
  // pass c_str(), so the returned string must outlive the run.
  return program + '\0' + text + '\0' + '\0';
}

class ProgramRun : public ::testing::Test {
 protected:
  // Members are constructed before this body runs, so station_ already exists when its home is
  // entered.
  ProgramRun() { emu::StationEnterHome(); }
  // A fault that was armed but not reached would otherwise hit a run in a later test.
  ~ProgramRun() override { FaultClearAll(); }

  // A program that is a shell script (the host starts it like any program).
  void Script(const std::string& os2_relative, const std::string& body) {
    const std::string host = station_.Host(os2_relative);
    fs::create_directories(fs::path(host).parent_path());
    ASSERT_TRUE(WriteBytes(host, "#!/bin/sh\n" + body + "\n"));
    // The host starts a file only with its execute bit set; without this a script would fail like
    // PLAIN.EXE below, with access denied.
    fs::permissions(host, fs::perms::owner_all);
  }

  struct Run {
    ApiRet rc;
    OsResultCodes result;
    std::string fail;
  };
  // Both outputs are filled with marker values first, so a field that the call leaves untouched
  // does not pass for a real zero or an empty name.
  Run Exec(const std::string& program, const char* args, u32 how = kExecSync) {
    Run r{};
    char fail[10];
    std::memset(fail, '#', sizeof fail);
    r.result = {0xEEEE, 0xEEEE};
    r.rc = OsExecPgm(fail, sizeof fail, how, args, nullptr, &r.result, program.c_str());
    // The length is bounded by the buffer, so a name without a closing zero is not read past its
    // end.
    r.fail.assign(fail, strnlen(fail, sizeof fail));
    return r;
  }

  // Whether the host still has process pid, a zombie included.
  static bool Exists(u32 pid) { return fs::exists("/proc/" + std::to_string(pid)); }
  // Polls for up to 1000 times 10 ms, about ten seconds. A zombie still has its /proc entry, so
  // true means the process was reaped, not merely that it ended.
  static bool Gone(u32 pid) {
    for (int i = 0; i < 1000 && Exists(pid); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !Exists(pid);
  }

  test::TempStation station_;
};

TEST_F(ProgramRun, ABareNameIsFoundInTheCurrentDirectoryThenAlongPath) {
  // Each copy has its own exit code, which tells which of the three was run.
  Script("NIR\\T.EXE", "exit 3");       // the current directory
  Script("OS2\\T.EXE", "exit 4");       // PATH's first directory
  Script("NIR\\BIN\\T.EXE", "exit 5");  // and its second
  struct Step {
    const char* what;
    const char* remove;  // before the run
    const char* program;
    u32 exit_code;
  } steps[] = {
      {"the current directory first", nullptr, "T.EXE", 3},
      {"names match whatever their case", nullptr, "t.exe", 3},
      {"then PATH in order", "NIR\\T.EXE", "T.EXE", 4},
      {"to its last directory", "OS2\\T.EXE", "T.EXE", 5},
      {"a name with a directory is taken as it is", nullptr, "C:\\NIR\\BIN\\T.EXE", 5},
      {"relative to the current directory", nullptr, "BIN\\T.EXE", 5},
  };
  for (const Step& s : steps) {
    // Removals add up: once the copies in NIR and OS2 are gone, only the one in NIR\BIN is left
    // for the last steps, so the order of the table matters.
    if (s.remove != nullptr) fs::remove(station_.Host(s.remove));
    const Run r = Exec(s.program, nullptr);
    EXPECT_EQ(r.rc, kNoError) << s.what;
    EXPECT_EQ(r.result.codeTerminate, kTermNormal) << s.what;
    EXPECT_EQ(r.result.codeResult, s.exit_code) << s.what;
  }
}

TEST_F(ProgramRun, ProgramsThatCannotBeStartedGetTheCodeOS2Gives) {
  Script("OS2\\PLAIN.EXE", "exit 0");
  fs::permissions(station_.Host("OS2\\PLAIN.EXE"), fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(WriteBytes(station_.Host("OS2\\TEXT.EXE"), "no program at all\n"));
  // Executable but with content the host cannot run, so the format is the only thing wrong with
  // it.
  fs::permissions(station_.Host("OS2\\TEXT.EXE"), fs::perms::owner_all);
  fs::create_directories(station_.Host("OS2\\DIR.EXE"));
  struct Case {
    const char* program;
    ApiRet rc;
  } cases[] = {
      {"MISSING.EXE", kErrorFileNotFound},
      {"C:\\NOFOLDER\\SYSLOG.EXE", kErrorPathNotFound},
      {"C:\\OS2\\MISSING.EXE", kErrorFileNotFound},
      {"DIR.EXE", kErrorFileNotFound},
      {"C:\\OS2\\DIR.EXE", kErrorAccessDenied},
      {"PLAIN.EXE", kErrorAccessDenied},
      {"TEXT.EXE", kErrorBadExeFormat},
      {"Q:\\X.EXE", kErrorInvalidDrive},
  };
  for (const Case& c : cases) {
    const Run r = Exec(c.program, nullptr);
    EXPECT_EQ(r.rc, c.rc) << c.program;
    // Ten bytes hold nine characters and the closing zero, so C:\OS2\MISSING.EXE is reported as
    // C:\OS2\MI.
    EXPECT_EQ(r.fail, std::string(c.program).substr(0, 9))
        << c.program << ": the name of what failed";
  }
}

TEST_F(ProgramRun, TheArgumentTextIsSplitAtBlanksAndTheStationIsPassedOn) {
  const std::string out = station_.Host("NIR\\ARGS.OUT");
  // Prints a bar after each argument and then the station's folder, so "/S /R" gives /S|/R|
  // followed by the path. The program name that opens the block is not among the arguments.
  Script("NIR\\BIN\\ARGS.EXE", "for a in \"$@\"; do printf '%s|' \"$a\"; done > '" + out + "'\n" +
                                   "printf '%s' \"$PUXRAS_STATION\" >> '" + out + "'");
  struct Case {
    const char* what;
    std::string block;
    bool null_block;
    std::string seen;
  } cases[] = {
      {"one argument", Block("ARGS.EXE", "/S"), false, "/S|"},
      {"blanks around and between", Block("ARGS.EXE", "  /S \t/R  "), false, "/S|/R|"},
      {"no argument text", Block("ARGS.EXE", kNoArguments), false, ""},
      {"no block", "", true, ""},
  };
  for (const Case& c : cases) {
    // Output left by the previous case must not pass for that of this run.
    fs::remove(out);
    const Run r = Exec("ARGS.EXE", c.null_block ? nullptr : c.block.c_str());
    ASSERT_EQ(r.rc, kNoError) << c.what;
    const std::string seen = ReadBytes(out);
    EXPECT_EQ(seen.substr(0, c.seen.size()), c.seen) << c.what;
    EXPECT_EQ(seen.substr(c.seen.size()), emu::StationDir())
        << c.what << ": the station of the caller";
  }
}

TEST_F(ProgramRun, ASynchronousRunReportsHowTheProgramEnded) {
  struct Case {
    const char* body;
    u32 terminate, result;
  } cases[] = {
      {"exit 0", kTermNormal, 0},
      {"exit 42", kTermNormal, 42},
      {"kill -SEGV $$", kTermTrap, 0},
      {"kill -TERM $$", kTermKilled, 0},
  };
  for (const Case& c : cases) {
    // The script signals its own shell through $$, so the process that was started is itself the
    // one that dies.
    Script("OS2\\END.EXE", c.body);
    const Run r = Exec("END.EXE", nullptr);
    ASSERT_EQ(r.rc, kNoError) << c.body;
    EXPECT_EQ(r.result.codeTerminate, c.terminate) << c.body;
    EXPECT_EQ(r.result.codeResult, c.result) << c.body;
  }
}

TEST_F(ProgramRun, AnAsynchronousRunReturnsAtOnceAndLeavesNoZombie) {
  const std::string flag = station_.Host("NIR\\FLAG");
  // The script runs until the flag file appears, so the test can look at a living process without
  // racing its end.
  Script("OS2\\WAIT.EXE", "while [ ! -e '" + flag + "' ]; do sleep 0.01; done");
  const Run r = Exec("WAIT.EXE", nullptr, kExecAsync);
  ASSERT_EQ(r.rc, kNoError);
  // For an asynchronous run this field carries the process id instead of the way the program
  // ended.
  const u32 pid = r.result.codeTerminate;
  EXPECT_GT(pid, 0U) << "the process id";
  EXPECT_TRUE(Exists(pid)) << "still running: the run did not wait for it";
  ASSERT_TRUE(WriteBytes(flag, ""));
  EXPECT_TRUE(Gone(pid)) << "reaped once it ended";
}

TEST_F(ProgramRun, TheSystemLogProgramSuspendsAndResumesTheLog) {
  ASSERT_TRUE(fs::exists(station_.Host("OS2\\SYSLOG.EXE"))) << "build the SYSLOG target first";
  const std::string block_s = Block("SYSLOG.EXE", "/S");
  const std::string block_r = Block("SYSLOG.EXE", "/R");
  const Run s = Exec("SYSLOG.EXE", block_s.c_str());
  ASSERT_EQ(s.rc, kNoError);
  EXPECT_EQ(s.result.codeResult, 0U);
  // The suspension was made by another process and is seen in this one, so the count is shared
  // through the station.
  EXPECT_EQ(emu::SystemLogSuspensions(), 1U);
  const Run r = Exec("SYSLOG.EXE", block_r.c_str(), kExecAsync);
  ASSERT_EQ(r.rc, kNoError);
  // The run returns before the program has done its work; the count may be read only after it is
  // gone.
  EXPECT_TRUE(Gone(r.result.codeTerminate));
  EXPECT_EQ(emu::SystemLogSuspensions(), 0U);
  const std::string bad = Block("SYSLOG.EXE", "/X");
  EXPECT_EQ(Exec("SYSLOG.EXE", bad.c_str()).result.codeResult, 1U)
      << "a usage error is its exit code only";
}

TEST_F(ProgramRun, BadRequestsAndInjectedFaultsFail) {
  Script("OS2\\OK.EXE", "exit 0");
  OsResultCodes result{};
  char fail[10] = {};
  EXPECT_EQ(OsExecPgm(fail, sizeof fail, kExecSync, nullptr, "A=1\0\0", &result, "OK.EXE"),
            kErrorNotSupported);
  EXPECT_EQ(OsExecPgm(fail, sizeof fail, 7, nullptr, nullptr, &result, "OK.EXE"),
            kErrorInvalidFunction);
  // Armed after the two refused calls, directly before the run it is meant for. The name of the
  // program is reported for an injected failure as well.
  FaultArm(FaultOp::ProgramRun, 1, kErrorNotEnoughMemory);
  const Run r = Exec("OK.EXE", nullptr);
  EXPECT_EQ(r.rc, kErrorNotEnoughMemory);
  EXPECT_EQ(r.fail, "OK.EXE");
  EXPECT_EQ(Exec("OK.EXE", nullptr).rc, kNoError) << "only the armed call fails";
}

TEST_F(ProgramRun, SleepsLastAsLongAsTheStationAllows) {
  station_.Reconfigure([](std::string text) {
    // 16 is the length of "max_sleep_ms = 0". If the station's text lacks that setting, find
    // returns npos and replace throws, so the test cannot go on with the old bound.
    return text.replace(text.find("max_sleep_ms = 0"), 16, "max_sleep_ms = 30");
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(OsSleep(600000), kNoError);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(30));
  // The upper limit is wide enough for a slow machine, yet far below the 600 seconds asked for.
  EXPECT_LT(took, std::chrono::seconds(60)) << "bounded by max_sleep_ms, not the ten minutes asked";
}

}  // namespace
