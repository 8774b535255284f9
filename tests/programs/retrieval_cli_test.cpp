// puxras files and puxras get as a user runs them on the in-process road: whole files back
// byte for byte, the two logs of a new station, nothing under the target name when a
// retrieval does not complete, failures as messages and exit codes, and get --all.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "emu/station/station_init.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_station.h"
#include "tests/support/program_run.h"

namespace {

// A retrieval ends soon after a signal; one that does not fails the test instead of hanging it.
constexpr int kEndMs = 60000;

namespace fs = std::filesystem;

// Each test gets its own temporary folder with a freshly initialized station under st and an empty
// folder out, which is the program's working directory. Tests put files on the station's C drive
// through the host file system, run the built program as a child process and compare what lands in
// out with the host side. Since no station is shared, a test may change the configuration or
// delete station files without upsetting another.
class RetrievalCli : public ::testing::Test {
 protected:
  RetrievalCli() : dir_(test::MakeTempDir("retrieval")), out_(dir_ + "/out") {
    std::string err;
    // A constructor cannot use ASSERT_TRUE, which returns from the function, so a station that
    // fails to initialize is recorded here and the test body still runs.
    EXPECT_TRUE(emu::InitStation(dir_ + "/st", &err)) << err;
    fs::create_directories(out_);
  }
  ~RetrievalCli() override { fs::remove_all(dir_); }

  // Turns a station path without its drive letter into the host path: "DATA\\BIG.BIN" becomes
  // dir_/st/drives/C/DATA/BIG.BIN. Letter case is kept, so callers spell names as they are stored.
  std::string Host(const std::string& os2_relative) const {
    std::string rel = os2_relative;
    for (char& c : rel) {
      if (c == '\\') c = '/';
    }
    return dir_ + "/st/drives/C/" + rel;
  }
  // The ASSERT_TRUE here leaves only this helper; the calling test carries on after a failed
  // write, with the failure recorded.
  void Put(const std::string& os2_relative, const std::string& bytes) const {
    fs::create_directories(fs::path(Host(os2_relative)).parent_path());
    ASSERT_TRUE(WriteBytes(Host(os2_relative), bytes));
  }
  void ShortPause() const {
    std::string text = ReadBytes(dir_ + "/st/station.toml");
    // The text searched for is 16 characters long, the count given to replace. If the setting is
    // absent, find returns npos and replace throws, so the test fails instead of running with the
    // full pause.
    text.replace(text.find("max_sleep_ms = 0"), 16, "max_sleep_ms = 20");
    ASSERT_TRUE(WriteBytes(dir_ + "/st/station.toml", text));
  }
  void AddConfig(const std::string& extra) const {
    // The leading newline keeps the addition off an unterminated last line. In TOML a bare key
    // placed here would belong to whichever table came last, so additions should open their own
    // table. The temporary stream closes at the end of the statement, before any program reads the
    // file.
    std::ofstream(dir_ + "/st/station.toml", std::ios::app) << "\n" << extra << "\n";
  }

  // Runs puxras --direct with args (already quoted); its output and messages go to *out.
  int Puxras(const std::string& args, std::string* out = nullptr) const {
    std::string ignored;
    // The cd makes relative -o names, and names the program picks itself, land in out_. The paths
    // are not quoted, so the temporary folder's path must hold no spaces or shell characters.
    // Messages are merged into the output, so an empty *out means that neither stream said
    // anything.
    return test::RunShell("cd " + out_ + " && " + PUX_BIN_DIR + "/puxras --station " + dir_ +
                              "/st --direct " + args + " 2>&1",
                          out != nullptr ? out : &ignored);
  }

  // The command line of puxras --direct with args (one argument each).
  std::vector<std::string> Direct(const std::vector<std::string>& args) const {
    // No shell takes part here, so "Error Log" stays one argument without quotes.
    std::vector<std::string> argv = {test::Bin("puxras"), "--station", dir_ + "/st", "--direct"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  bool AppearsSoon(const std::string& path) const {
    // Polls every 5 ms for about 5 s at most. The check after the loop also catches a file that
    // appeared during the last sleep.
    for (int i = 0; i < 1000 && !fs::exists(path); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return fs::exists(path);
  }
  std::string Sha256(const std::string& path) const {
    std::string out;
    EXPECT_EQ(test::RunShell("sha256sum '" + path + "'", &out), 0);
    // sha256sum prints 64 hex digits before the file name; only those are kept, so digests of
    // files at different paths can be compared.
    return out.substr(0, 64);
  }
  // What the output folder holds, names and bytes.
  std::vector<std::pair<std::string, std::string>> Saved() const {
    std::vector<std::pair<std::string, std::string>> files;
    // The iterator also returns names that start with a dot, so a forgotten temporary file shows
    // up here and fails the tests that expect an empty folder.
    for (const auto& e : fs::directory_iterator(out_))
      files.emplace_back(e.path().filename(), ReadBytes(e.path()));
    // Directory order is unspecified; sorting by name lets tests compare with a fixed list.
    std::sort(files.begin(), files.end());
    return files;
  }

  std::string dir_;
  std::string out_;
};

TEST_F(RetrievalCli, AHundredMebibyteFileComesBackWithTheSameSha256) {
  // 104,857,600 bytes are 3,357 chunks of 31,232 bytes and a last one of 11,776, so the retrieval
  // ends on a partial chunk.
  std::string big(100 << 20, '\0');
  std::uint32_t seed = 7;
  for (char& c : big) {
    // A fixed seed gives the same bytes on every run. The multiplication wraps modulo 2^32, which
    // is defined for unsigned values, and the top byte is taken because the low bits of such a
    // generator repeat after short periods. With varied content, a lost, repeated or swapped chunk
    // changes the digest.
    seed = seed * 1103515245U + 12345U;
    c = static_cast<char>(seed >> 24);
  }
  Put("DATA\\BIG.BIN", big);
  big.clear();
  std::string out;
  ASSERT_EQ(Puxras("get 'C:\\DATA\\BIG.BIN' -o big.bin", &out), 0) << out;
  EXPECT_TRUE(out.empty()) << "quiet when not on a terminal: " << out;
  // Comparing digests keeps a failure message to two short strings instead of 100 MiB of bytes.
  EXPECT_EQ(Sha256(out_ + "/big.bin"), Sha256(Host("DATA\\BIG.BIN")));
  EXPECT_FALSE(fs::exists(Host("NIR\\PUXXFER.TMP"))) << "the last chunk deleted the work file";
}

TEST_F(RetrievalCli, TheTwoLogsOfANewDefaultStation) {
  std::string out;
  // Without -o the file is named after the log, with the space turned into an underscore; naming a
  // folder with -o, as in the next call, leads to the same rule.
  ASSERT_EQ(Puxras("get 'Error Log'", &out), 0) << out;
  ASSERT_EQ(Puxras("get 'Message Log' -o .", &out), 0) << out;
  EXPECT_EQ(Saved(), (std::vector<std::pair<std::string, std::string>>{
                         {"Error_Log", ReadBytes(Host("OS2\\SYSTEM\\LOG0001.DAT"))},
                         {"Message_Log", ReadBytes(Host("NIR\\PUX.DAT"))}}));
  // Two empty files would also compare equal above, so the size shows that a real log came back.
  EXPECT_GT(ReadBytes(out_ + "/Error_Log").size(), 2048U);
}

// On a terminal the progress line says what the retrieval waits for during the system log's
// pause, with the time going on, then shows the bar; every drawing fits the terminal's width.
TEST_F(RetrievalCli, TheProgressLineFitsTheTerminalAndSaysWhatItWaitsFor) {
  struct Width {
    int columns;
    std::string waiting;  // how the wait reads at that width
  };
  // The reason alone takes 38 characters. At 80 columns the whole line fits: 11 for the name, 38,
  // 2 spaces and 4 for the time make 55. At 52 the name shrinks to "Er...", which gives 51, the
  // longest allowed; the pattern stops at "0:0" so that any second below ten matches. At 30 only
  // the first 28 characters of the reason are required, as the next word would already make 30.
  const Width widths[] = {
      {80, "Error Log: waiting for the system log's 2 s pause  0:01"},
      {52, "Er...: waiting for the system log's 2 s pause  0:0"},
      {30, "waiting for the system log's"},
  };
  for (const Width& w : widths) {
    std::string shown;
    // The program draws progress only on a terminal, so script supplies a pseudo-terminal and stty
    // sets its width before the program starts. With -e, script passes on the program's exit code;
    // its own record of the session goes to /dev/null, while the copy on standard output is
    // captured.
    ASSERT_EQ(
        test::RunShell("cd " + out_ + " && script -qec \"stty cols " + std::to_string(w.columns) +
                           "; " + PUX_BIN_DIR + "/puxras --station " + dir_ +
                           "/st --direct get 'Error Log' -o el\" "
                           "/dev/null",
                       &shown),
        0)
        << shown;
    // Return to column one, then erase to the end of the line: each drawing starts with this pair,
    // so it separates one drawing from the next.
    const std::string clear = "\r\033[K";
    std::vector<std::string> drawn;
    // Each piece runs from just after one clear sequence to the next, or to the end of the output
    // for the last. Anything before the first sequence is ignored.
    for (std::size_t at = shown.find(clear); at != std::string::npos;) {
      const std::size_t next = shown.find(clear, at + clear.size());
      drawn.push_back(shown.substr(at + clear.size(), next == std::string::npos
                                                          ? std::string::npos
                                                          : next - at - clear.size()));
      at = next;
    }
    // The least that can pass: one waiting line, one bar and the closing message.
    ASSERT_GE(drawn.size(), 3U) << shown;
    // The last piece is the line saying where the file went, after the progress line was cleared.
    EXPECT_EQ(drawn.back().rfind("Error Log: ", 0), 0U) << w.columns << ": " << drawn.back();
    // The closing message is no progress drawing and may be wider than the terminal, so it is
    // taken out before the width check.
    drawn.pop_back();
    bool waited = false, bar = false;
    for (const std::string& d : drawn) {
      // Strictly less, because a line that fills the last column may wrap, and a carriage return
      // would then no longer reach its start.
      EXPECT_LT(d.size(), static_cast<std::size_t>(w.columns)) << w.columns << ": " << d;
      waited = waited || d.find(w.waiting) != std::string::npos;
      bar = bar || d.find("[") != std::string::npos;
    }
    EXPECT_TRUE(waited) << w.columns << ": " << shown;
    EXPECT_TRUE(bar) << w.columns << ": " << shown;
    EXPECT_EQ(ReadBytes(out_ + "/el"), ReadBytes(Host("OS2\\SYSTEM\\LOG0001.DAT")));
  }
}

TEST_F(RetrievalCli, AnInterruptedRetrievalLeavesNoFileUnderTheTargetName) {
  // The pause of an "Error Log" retrieval (2 s on a default station) holds the first chunk.
  for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
    test::Background get(Direct({"get", "Error Log", "-o", out_ + "/log.dat"}));
    const pid_t pid = get.pid();
    const std::string temp = out_ + "/.log.dat.part-" + std::to_string(pid);
    // Once the temporary file exists the program has begun the retrieval, and the pause keeps it
    // from finishing before the signal arrives. The name ends in the process id, so this also
    // relies on get.pid() being puxras itself and not a shell around it.
    ASSERT_TRUE(AppearsSoon(temp)) << sig;
    kill(pid, sig);
    const int rc = get.End(kEndMs);
    EXPECT_FALSE(fs::exists(out_ + "/log.dat")) << sig;
    // SIGKILL cannot be caught, so the program has no chance to clean up or choose an exit code.
    // Only the absence of the target name is required then.
    if (sig != SIGKILL) {
      // SIGTERM gives 130 as well, not the 143 a shell would report for a process that died of it.
      EXPECT_EQ(rc, 130) << sig;
      EXPECT_FALSE(fs::exists(temp)) << sig << ": the temporary file is removed";
    }
  }
}

TEST_F(RetrievalCli, ARetrievalThatFailsPartWayLeavesNothing) {
  // 312,323 bytes: ten full chunks and an eleventh of 3 bytes, so the fault below strikes well
  // before the end.
  Put("DATA\\TEN.BIN", std::string(10 * 31232 + 3, 'x'));
  // The fourth read fails. Chunks are numbered from 0, so the message names chunk 3, after chunks
  // 0 to 2 were read.
  AddConfig("[[faults]]\nop = \"read\"\nnth = 4\ncode = 30\n");
  std::string out;
  EXPECT_EQ(Puxras("get 'C:\\DATA\\TEN.BIN' -o ten.bin", &out), 7);
  EXPECT_NE(out.find("reading the station's work file failed at chunk 3"), std::string::npos)
      << out;
  EXPECT_TRUE(Saved().empty()) << "neither the target nor the temporary file";
}

TEST_F(RetrievalCli, AFileTooLargeForTheChunkIndexIsReportedNotDeliveredWrapped) {
  // 65,536 full chunks (holes on this machine): chunk 65,535 comes back full, and a 16-bit
  // chunk index has no next one.
  Put("NIR\\HUGE.BIN", "");
  // Extends the empty file to 2,046,820,352 bytes without writing them, so the test needs little
  // disk space on a file system that supports holes.
  ASSERT_EQ(truncate(Host("NIR\\HUGE.BIN").c_str(), static_cast<off_t>(65536) * 31232), 0);
  std::string out;
  // The bare name is found in the station's NIR folder, where the file was put. An index that
  // wrapped from 65,535 to 0 would ask for the start of the file again, so the retrieval has to
  // end with an error.
  EXPECT_EQ(Puxras("get HUGE.BIN -o huge.bin", &out), 8);
  EXPECT_NE(out.find("larger than 65,536 chunks of 31,232 bytes"), std::string::npos) << out;
  EXPECT_TRUE(Saved().empty());
}

TEST_F(RetrievalCli, FailureStatusesBecomeMessagesAndExitCodes) {
  ShortPause();
  // With this program gone the station cannot produce the system error log, which is what the
  // 'Error Log' case below needs in order to fail.
  fs::remove(Host("OS2\\SYSLOG.EXE"));
  struct Case {
    const char* args;
    int rc;
    const char* says;
  } cases[] = {
      {"get 'C:\\NIR\\NONE.DAT'", 6, "could not be copied to the station's work file"},
      {"get 'Error Log'", 5, "the system error log could not be fetched"},
      {"get 'C:\\NIR\\A234567890123456789012345678901234567890123456789012345678.DAT'", 2,
       "at most 63 bytes"},
      {"get", 2, "either NAME or --all DIR"},
      {"get 'Message Log' --all x", 2, "either NAME or --all DIR"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Puxras(c.args, &out), c.rc) << c.args;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.args << ": " << out;
    // All cases share out_, so checking after each one pins a leftover on the first command that
    // made it.
    EXPECT_TRUE(Saved().empty()) << c.args;
  }
}

TEST_F(RetrievalCli, FilesListsWhatWasSavedAndGetAllFetchesEveryListedFile) {
  ShortPause();
  Put("RAS\\AUDIT.001", "first audit file");
  // The listing shows this file as AUDIT.001 too, so that name appears twice and both retrievals
  // fetch the real AUDIT.001. The bytes of this file never come back.
  Put("RAS\\AUDIT.X.001", "listed under the same name as AUDIT.001");
  Put("RAS\\AUDIT.LOG", "not numbered");
  std::string out;
  // The audit path names AUDIT.LOG, yet only the numbered files beside it are listed. The three
  // commands after this one each save a file whose path the listing then has to report.
  ASSERT_EQ(Puxras("settings audit-path 'C:\\RAS\\AUDIT.LOG'", &out), 0) << out;
  ASSERT_EQ(Puxras("xfer 'C:\\RAS\\XFER.DAT'", &out), 0) << out;
  ASSERT_EQ(Puxras("states save 'C:\\RAS\\STATES.LST'", &out), 0) << out;
  ASSERT_EQ(Puxras("items save 'C:\\RAS\\ITEMS.LST'", &out), 0) << out;

  ASSERT_EQ(Puxras("files --json", &out), 0) << out;
  const auto list = nlohmann::json::parse(out)["files"];
  std::vector<std::pair<int, std::string>> listed;
  for (const auto& f : list) listed.emplace_back(f["tag"], f["name"]);
  // The order matters as well as the content: it is not sorted by tag, and the indexes used below,
  // 2 here and 0 and 6 in the manifest, depend on it.
  EXPECT_EQ(listed, (std::vector<std::pair<int, std::string>>{{3, "Error Log"},
                                                              {4, "Message Log"},
                                                              {2, "C:\\RAS\\XFER.DAT"},
                                                              {5, "C:\\RAS\\STATES.LST"},
                                                              {6, "C:\\RAS\\ITEMS.LST"},
                                                              {1, "C:\\RAS\\AUDIT.001"},
                                                              {1, "C:\\RAS\\AUDIT.001"}}));
  EXPECT_EQ(list[2]["kind"], "transfer-file");
  ASSERT_EQ(Puxras("files", &out), 0) << out;
  EXPECT_NE(out.find("5    state-list     C:\\RAS\\STATES.LST"), std::string::npos) << out;

  ASSERT_EQ(Puxras("get --all all", &out), 0) << out;
  std::vector<std::pair<std::string, std::string>> saved;
  for (const auto& e : fs::directory_iterator(out_ + "/all"))
    saved.emplace_back(e.path().filename(), ReadBytes(e.path()));
  std::sort(saved.begin(), saved.end());
  // Two files with one name must not overwrite each other, so the second becomes AUDIT_2.001. The
  // manifest sorts last because lower case follows upper case; its own bytes are used as the
  // expected value, so this line checks only its name, and its content is examined below.
  EXPECT_EQ(saved, (std::vector<std::pair<std::string, std::string>>{
                       {"AUDIT.001", "first audit file"},
                       {"AUDIT_2.001", "first audit file"},
                       {"Error_Log", ReadBytes(Host("OS2\\SYSTEM\\LOG0001.DAT"))},
                       {"ITEMS.LST", ReadBytes(Host("RAS\\ITEMS.LST"))},
                       {"Message_Log", ReadBytes(Host("NIR\\PUX.DAT"))},
                       {"STATES.LST", ReadBytes(Host("RAS\\STATES.LST"))},
                       {"XFER.DAT", ReadBytes(Host("RAS\\XFER.DAT"))},
                       {"manifest.json", saved.back().second}}));
  EXPECT_NE(out.find("C:\\RAS\\STATES.LST: "), std::string::npos) << "a line a file: " << out;
  const auto manifest = nlohmann::json::parse(ReadBytes(out_ + "/all/manifest.json"));
  EXPECT_EQ(manifest["schema"], 1);
  ASSERT_EQ(manifest["files"].size(), 7U);
  // The manifest keeps the order of the listing, so entry 6 is the second AUDIT.001. Its path is
  // relative to the folder the program ran in, which is why the digest check below puts out_ in
  // front.
  EXPECT_EQ(manifest["files"][6]["name"], "C:\\RAS\\AUDIT.001");
  EXPECT_EQ(manifest["files"][6]["path"], "all/AUDIT_2.001");
  EXPECT_EQ(manifest["files"][0]["bytes"], ReadBytes(Host("OS2\\SYSTEM\\LOG0001.DAT")).size());
  // Each entry names the file it saved by its digest, so a copy of the folder can be checked.
  for (const auto& f : manifest["files"]) {
    EXPECT_EQ(f["sha256"], Sha256(out_ + "/" + f["path"].get<std::string>())) << f["name"];
    EXPECT_FALSE(f["station"].get<std::string>().empty());
  }
}

// -o - gives standard output the file's bytes and nothing else; --no-clobber keeps what is
// there; a file that cannot be written has its own exit code and is named.
TEST_F(RetrievalCli, StandardOutputNoClobberAndALocalWriteFailure) {
  // 93,713 bytes: three full chunks and 17 bytes. As 7 and 256 have no common factor, every run of
  // 256 bytes holds each byte value once, including zero and the line-end characters that a
  // text-mode output could change.
  std::string bytes;
  for (int i = 0; i < 3 * 31232 + 17; ++i) bytes.push_back(static_cast<char>(i * 7 % 256));
  Put("DATA\\B.BIN", bytes);
  // Puxras() merges messages into the output, which would hide a stray message among the file's
  // bytes, so this test builds its own command and redirects each stream itself.
  const std::string puxras =
      "cd " + out_ + " && " + PUX_BIN_DIR + "/puxras --station " + dir_ + "/st --direct ";
  std::string out;
  // Messages go to a file beside out_, not in it, so that Saved() still finds the folder empty.
  ASSERT_EQ(test::RunShell(puxras + "get 'C:\\DATA\\B.BIN' -o - 2>" + dir_ + "/err", &out), 0);
  // Compared inside EXPECT_TRUE so that a mismatch prints a size rather than the binary content.
  EXPECT_TRUE(out == bytes) << out.size() << " bytes";
  EXPECT_TRUE(Saved().empty()) << "no temporary file beside nothing";

  Put("DATA\\A.BIN", "new");
  ASSERT_TRUE(WriteBytes(out_ + "/A.BIN", "old"));
  // Keeping the existing file counts as success: the exit code is 0 and the JSON marks the entry
  // as kept. The next call shows that the option still fetches a file that is not there yet.
  ASSERT_EQ(Puxras("get 'C:\\DATA\\A.BIN' --no-clobber --json", &out), 0) << out;
  EXPECT_EQ(nlohmann::json::parse(out)["files"][0]["kept"], true);
  ASSERT_EQ(Puxras("get 'C:\\DATA\\B.BIN' --no-clobber -o B.BIN", &out), 0) << out;
  EXPECT_EQ(Saved(),
            (std::vector<std::pair<std::string, std::string>>{{"A.BIN", "old"}, {"B.BIN", bytes}}));
  ASSERT_EQ(Puxras("get 'C:\\DATA\\A.BIN'", &out), 0) << out;
  EXPECT_EQ(ReadBytes(out_ + "/A.BIN"), "new");

  // The missing folder is not created; the path is reported as the user typed it.
  EXPECT_EQ(Puxras("get 'C:\\DATA\\A.BIN' -o missing/A.BIN", &out), 10);
  EXPECT_EQ(out, "puxras get: cannot write missing/A.BIN: No such file or directory\n");
  // Redirections apply from left to right: messages go to the captured stream first, then standard
  // output alone moves to /dev/full, where every write fails for lack of space.
  EXPECT_EQ(test::RunShell(puxras + "get 'C:\\DATA\\B.BIN' -o - 2>&1 >/dev/full", &out), 10);
  EXPECT_EQ(out, "puxras get: cannot write to standard output: No space left on device\n");
}

}  // namespace
