/*
 * Tests retrieving a file in chunks through the module. Chunk 0 copies the named source to the
 * work file PUXXFER.TMP; a chunk then reads up to 31,232 bytes at its index times that size, and
 * the first short one is the last and deletes the work file. Ask sends one request and Fetch runs
 * a whole retrieval; a later chunk succeeds only once chunk 0, or the test itself, has made the
 * work file. Two special names give the logs, and Error Log also suspends logging around the copy.
 * Failure cases check the status, the log entry and what is left.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "tests/module/retrieval_fixture.h"

namespace {

using test::Ask;
using test::Chunk;
using test::ChunkRequest;
using test::kChunk;

namespace fs = std::filesystem;

class ChunkTest : public test::RetrievalTest {
 protected:
  // Fetches name with chunks 0, 1, ... until the last-chunk flag and checks every response on
  // the way; returns the bytes.
  std::string Fetch(const std::string& name) {
    std::string got;
    for (u16 index = 0;; ++index) {
      const Chunk c = Ask(ChunkRequest(index, name));
      EXPECT_TRUE(c.answered);
      EXPECT_EQ(c.status, 0) << index;
      EXPECT_EQ(c.index, index);
      // The response has 14 bytes before the data, so a full chunk gives 14 + 31,232 = 31,246.
      EXPECT_EQ(c.length, 14 + c.data.size()) << index;
      EXPECT_EQ(c.has_data, c.data.empty() ? 0 : 1) << index;
      // A full chunk is not flagged last, even when it reaches the end of the file: three full
      // chunks are followed by an empty fourth.
      EXPECT_EQ(c.last, c.data.size() == kChunk ? 0 : 1) << index;
      EXPECT_EQ(WorkFileExists(), c.last == 0)
          << "the last chunk, and only it, deletes the work file";
      got += c.data;
      // The failed EXPECTs above do not stop the loop; the status and the bound of 1000 do, when
      // the last flag never comes.
      if (c.last != 0 || c.status != 0 || index == 1000) return got;
    }
  }

  // Demands a log of exactly one entry, so a case in a loop must reset the doubles first.
  void ExpectOneEntry(u32 reason, u32 code, u32 extra, const std::string& data = "") {
    const auto log = doubles::Log();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0].kind, 1U);
    EXPECT_EQ(log[0].reason, reason);
    EXPECT_EQ(log[0].code, code);
    EXPECT_EQ(log[0].extra, extra);
    EXPECT_EQ(log[0].data, data);
  }
};

TEST_F(ChunkTest, FilesComeInFullChunksAndTheFirstShortOneIsTheLast) {
  struct Case {
    const char* what;
    std::size_t size;
    u16 chunks;
  } cases[] = {
      {"an empty file: chunk 0 is empty and the last", 0, 1},
      {"one byte", 1, 1},
      {"exactly one chunk: then an empty last one", kChunk, 2},
      {"one byte more than a chunk", kChunk + 1, 2},
      {"exactly three chunks", 3 * kChunk, 4},
  };
  for (const Case& c : cases) {
    const std::string bytes = test::Pattern(c.size, static_cast<u32>(c.size));
    test::WriteHost(station().Host("DATA\\FILE.BIN"), bytes);
    EXPECT_EQ(Fetch("C:\\DATA\\FILE.BIN"), bytes) << c.what;
    EXPECT_FALSE(WorkFileExists()) << c.what;
  }
  EXPECT_TRUE(doubles::Log().empty());
}

TEST_F(ChunkTest, TheResponseCarriesTheRequestsFunctionAndIndex) {
  test::WriteHost(station().Host("NIR\\TWO.BIN"), test::Pattern(2 * kChunk + 9));
  for (u16 function : {u16{0}, u16{3}, u16{7}, u16{0xBEEF}}) {
    const Chunk c0 = Ask(ChunkRequest(0, "TWO.BIN", function));
    EXPECT_EQ(c0.function, function);
    EXPECT_EQ(c0.index, 0);
    // The name matters only for chunk 0; chunk 1 sends an empty one and reads on in the work file.
    const Chunk c1 = Ask(ChunkRequest(1, "", function));
    EXPECT_EQ(c1.function, function);
    EXPECT_EQ(c1.index, 1);
  }
}

TEST_F(ChunkTest, AChunkBeyondTheEndIsEmptyLastAndDeletesTheWorkFile) {
  test::WriteHost(station().Host("NIR\\TWO.BIN"), test::Pattern(2 * kChunk));
  ASSERT_EQ(Ask(ChunkRequest(0, "TWO.BIN")).data.size(), kChunk);
  // The file has two chunks, so 40 lies far behind its end: nothing to read counts as a short
  // chunk, not as an error.
  const Chunk c = Ask(ChunkRequest(40));
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.length, 14);
  EXPECT_EQ(c.has_data, 0);
  EXPECT_EQ(c.last, 1);
  EXPECT_FALSE(WorkFileExists());
}

TEST_F(ChunkTest, TheLastChunkIndexReachesItsPlaceInTheFile) {
  // 65,535 × 31,232 bytes of holes, then five bytes: the work file as a long retrieval
  // leaves it.
  const off_t end = static_cast<off_t>(65535) * kChunk;
  { std::ofstream(WorkFile(), std::ios::binary) << ""; }
  // truncate makes the two gigabytes as a hole: 65535 * 31232 = 2,046,789,120, still below 2^31,
  // so even the highest index has a position that a signed 32-bit offset can hold.
  ASSERT_EQ(truncate(WorkFile().c_str(), end), 0);
  std::fstream(WorkFile(), std::ios::in | std::ios::out | std::ios::binary).seekp(end) << "tail!";
  // Chunk 65534 starts one chunk before end and fills up exactly, so it must not delete the file
  // that the next request needs.
  const Chunk full = Ask(ChunkRequest(65534));
  EXPECT_EQ(full.data, std::string(kChunk, '\0'));
  EXPECT_EQ(full.last, 0);
  const Chunk c = Ask(ChunkRequest(65535));
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.index, 65535);
  EXPECT_EQ(c.data, "tail!");
  EXPECT_EQ(c.last, 1);
  EXPECT_FALSE(WorkFileExists());
}

TEST_F(ChunkTest, AChunkWithoutAWorkFileIsRefusedAndNamesIt) {
  const Chunk c = Ask(ChunkRequest(2));
  EXPECT_EQ(c.status, 9);
  EXPECT_EQ(c.length, 14);
  EXPECT_EQ(c.has_data, 0);
  // The last flag stays 0 on a refusal, so a requester must look at the status to know when to
  // stop.
  EXPECT_EQ(c.last, 0);
  EXPECT_EQ(c.index, 2);
  // An open that may not create a file fails on a missing one as such.
  ExpectOneEntry(0x1047, kErrorOpenFailed, 0, "PUXXFER.TMP");
}

TEST_F(ChunkTest, ASourceThatCannotBeCopiedIsStatus9WithTheCopysCode) {
  struct Case {
    const char* what;
    std::string name;
    // The copy's own code: it is logged as the extra value, with code 0, while the requester sees
    // only status 9.
    u32 copy_rc;
  } cases[] = {
      {"no such file", "C:\\NIR\\NONE.DAT", kErrorFileNotFound},
      {"no such folder", "C:\\NOFOLDER\\X.DAT", kErrorPathNotFound},
      {"the name a short message leaves: empty", "", kErrorInvalidName},
      {"an undefined drive", "Q:\\X.DAT", kErrorInvalidDrive},
      {"64 bytes, more than the name buffer holds", "C:\\NIR\\" + std::string(57, 'N'),
       kErrorFilenameExcedRange},
  };
  for (const Case& c : cases) {
    doubles::Reset();
    const Chunk r = Ask(ChunkRequest(0, c.name));
    EXPECT_EQ(r.status, 9) << c.what;
    EXPECT_EQ(r.length, 14) << c.what;
    EXPECT_EQ(r.has_data + r.last, 0) << c.what;
    ExpectOneEntry(0x1091, 0, c.copy_rc);
    EXPECT_FALSE(WorkFileExists()) << c.what;
  }
}

TEST_F(ChunkTest, ANameOfSixtyThreeBytesAndOneEndingWithTheMessageAreTaken) {
  // 7 + 52 + 4 = 63 bytes, the longest name taken; the case of 64 above is refused.
  const std::string name = "C:\\NIR\\" + std::string(52, 'N') + ".DAT";
  ASSERT_EQ(name.size(), 63U);
  test::WriteHost(station().Host("NIR\\" + std::string(52, 'N') + ".DAT"), "sixty-three");
  EXPECT_EQ(Fetch(name), "sixty-three");
  // The body starts with the index word at 10, so the name goes to 12 and its 14 bytes end the
  // message at 26. No zero follows it; the length word is set to match.
  test::Bytes unterminated = test::Message(3, 7, {0, 0});
  test::PutText(unterminated, 12, "C:\\NIR\\PUX.DAT");
  test::Put16(unterminated, 8, static_cast<u16>(unterminated.size()));
  const Chunk c = Ask(unterminated);
  EXPECT_EQ(c.status, 0);
  EXPECT_EQ(c.data, test::ReadHost(station().Host("NIR\\PUX.DAT")));
}

TEST_F(ChunkTest, NamesThatDifferFromTheTwoLogsInLetterCaseArePaths) {
  test::WriteHost(station().Host("NIR\\error log"), "a file called error log");
  test::WriteHost(station().Host("NIR\\MESSAGE LOG"), "a file called MESSAGE LOG");
  FaultCount(true);
  EXPECT_EQ(Fetch("error log"), "a file called error log");
  EXPECT_EQ(Fetch("MESSAGE LOG"), "a file called MESSAGE LOG");
  EXPECT_EQ(FaultCalls(FaultOp::ProgramRun), 0U) << "the system log program is not run";
}

TEST_F(ChunkTest, TheMessageLogIsOnTheCurrentDrive) {
  EXPECT_EQ(Fetch("Message Log"), test::ReadHost(station().Host("NIR\\PUX.DAT")));
  station().Reconfigure([](std::string text) {
    return text.replace(text.find("C = \"drives/C\""), 14, "C = \"drives/C\"\nD = \"drives/D\"");
  });
  test::WriteHost(station().dir() + "/drives/D/NIR/PUX.DAT", "the message log of drive D");
  // Disks count from 1 for A, so 4 is D. The same name now has to give the PUX.DAT of the new
  // current drive.
  ASSERT_EQ(OsSetDefaultDisk(4), kNoError);
  ASSERT_EQ(OsSetCurrentDir("D:\\NIR"), kNoError);
  EXPECT_EQ(Fetch("Message Log"), "the message log of drive D");
  EXPECT_TRUE(doubles::Log().empty());
}

TEST_F(ChunkTest, TheErrorLogIsCopiedWhileTheSystemLogProgramHasLoggingSuspended) {
  ASSERT_TRUE(fs::exists(station().Host("OS2\\SYSLOG.EXE"))) << "build the SYSLOG target first";
  const std::string path = station().Host("OS2\\SYSTEM\\LOG0001.DAT");
  // Read before the request starts, as the resume later adds to this file.
  const std::string log = test::ReadHost(path);
  FaultCount(true);
  std::string got;
  // A thread of its own, because Fetch returns only after the whole retrieval and the suspended
  // state has to be seen and used while it runs.
  std::thread request([&] { got = Fetch("Error Log"); });
  bool suspended = false;
  for (int i = 0; i < 100000 && !suspended; ++i) {
    suspended = emu::SystemLogSuspensions() != 0;
    if (!suspended) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  // EXPECT and not ASSERT up to the join: returning here with the thread joinable would end the
  // process through std::terminate.
  EXPECT_TRUE(suspended) << "the log is suspended during the retrieval";
  EXPECT_TRUE(emu::SystemLogRecord("recorded during the retrieval"));
  request.join();
  EXPECT_EQ(got, log) << "the copy holds nothing recorded while the log was suspended";
  EXPECT_EQ(FaultCalls(FaultOp::ProgramRun), 2U) << "/S, then /R";
  EXPECT_TRUE(LogResumed());
  // The asynchronous "/R" writes the held events after the log counts as resumed.
  bool written = false;
  for (int i = 0; i < 1000 && !written; ++i) {
    written = test::ReadHost(path).find("recorded during the retrieval") != std::string::npos;
    if (!written) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(written) << "and the resume wrote it";
  EXPECT_TRUE(doubles::Log().empty());
}

// What each failure of the error log's preparation leaves: one entry, the status, and which
// of the search, the copy and the resume were still made.
TEST_F(ChunkTest, ErrorLogFailuresAreReportedOnceWithTheStepThatFailed) {
  struct Arm {
    FaultOp op;
    // Which call of op fails, counted from 1: 2 with ProgramRun lets /S pass and fails /R.
    unsigned nth;
    ApiRet code;
  };
  struct Case {
    const char* what;
    std::vector<Arm> faults;
    bool remove_program;
    bool remove_log;
    u16 status;
    // When the copy and /R both fail, the single entry has /R's reason and code and the copy's
    // code as extra, while the status stays the copy's 9.
    u32 reason, code, extra;
    // Calls expected of each kind: one run is /S alone, two are /S and then /R.
    unsigned runs, searches, copies;
  } cases[] = {
      {"/S fails: no search, no copy, no /R",
       {{FaultOp::ProgramRun, 1, kErrorAccessDenied}},
       false,
       false,
       5,
       0x9008,
       kErrorAccessDenied,
       0,
       1,
       0,
       0},
      {"the program is missing", {}, true, false, 5, 0x9008, kErrorFileNotFound, 0, 1, 0, 0},
      {"LOG0001.DAT is not along DPATH: /R still runs",
       {},
       false,
       true,
       5,
       0x900F,
       kErrorFileNotFound,
       0,
       2,
       1,
       0},
      {"the copy fails: /R still runs",
       {{FaultOp::Copy, 1, kErrorSharingViolation}},
       false,
       false,
       9,
       0x1091,
       0,
       kErrorSharingViolation,
       2,
       1,
       1},
      {"the copy fails and so does /R",
       {{FaultOp::Copy, 1, kErrorSharingViolation},
        {FaultOp::ProgramRun, 2, kErrorNotEnoughMemory}},
       false,
       false,
       9,
       0x9008,
       kErrorNotEnoughMemory,
       kErrorSharingViolation,
       2,
       1,
       1},
      {"/R alone fails",
       {{FaultOp::ProgramRun, 2, kErrorNotEnoughMemory}},
       false,
       false,
       5,
       0x9008,
       kErrorNotEnoughMemory,
       0,
       2,
       1,
       1},
  };
  const std::string program = station().Host("OS2\\SYSLOG.EXE");
  const std::string log = station().Host("OS2\\SYSTEM\\LOG0001.DAT");
  const std::string program_bytes = test::ReadHost(program);
  const std::string log_bytes = test::ReadHost(log);
  for (const Case& c : cases) {
    doubles::Reset();
    FaultClearAll();
    FaultCount(true);
    for (const Arm& a : c.faults) FaultArm(a.op, a.nth, a.code);
    if (c.remove_program) fs::remove(program);
    if (c.remove_log) fs::remove(log);
    const auto start = std::chrono::steady_clock::now();
    const Chunk r = Ask(ChunkRequest(0, "Error Log"));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.length, 14) << c.what;
    EXPECT_EQ(r.has_data + r.last, 0) << c.what;
    ExpectOneEntry(c.reason, c.code, c.extra);
    EXPECT_EQ(FaultCalls(FaultOp::ProgramRun), c.runs) << c.what;
    EXPECT_EQ(FaultCalls(FaultOp::SearchPath), c.searches) << c.what;
    EXPECT_EQ(FaultCalls(FaultOp::Copy), c.copies) << c.what;
    // The pause is expected in every case, even where /S failed and nothing was suspended.
    EXPECT_GE(took, std::chrono::milliseconds(test::kPauseMs)) << c.what << ": the pause is taken";
    FaultClearAll();
    // A resume that failed leaves its suspension behind; end it for the next case.
    if (c.runs == 2 && c.reason == 0x9008) {
      // Two runs with reason 0x9008 mean that /R failed. With one run it was /S, and there is no
      // suspension to end.
      std::string err;
      EXPECT_TRUE(emu::SystemLogResume(&err)) << err;
    }
    EXPECT_TRUE(LogResumed()) << c.what;
    test::WriteHost(program, program_bytes);
    // The file may have been made anew by WriteHost, so the right to execute it is set again for
    // the next /S.
    fs::permissions(program, fs::perms::owner_all);
    test::WriteHost(log, log_bytes);
    // When /R alone fails, the copy before it has succeeded, so a work file can be left.
    fs::remove(WorkFile());
  }
}

TEST_F(ChunkTest, FailuresOfTheTransferAreLoggedAndTheirStatusSet) {
  struct Case {
    const char* what;
    FaultOp op;
    ApiRet code;
    u16 status;
    u32 reason;
    std::string data;
    bool delivered;  // the chunk's bytes came back
    bool work_file;  // the work file is still there afterwards
  } cases[] = {
      {"the open", FaultOp::Open, kErrorSharingViolation, 9, 0x1047, "PUXXFER.TMP", false, true},
      {"the move to the chunk: the reported position is logged", FaultOp::Seek, kErrorNegativeSeek,
       9, 0x103B, std::string(4, '\0'), false, true},
      {"the read: a read that reports nothing is the last chunk", FaultOp::Read, kErrorReadFault,
       14, 0x9001, "", false, false},
      {"the delete of the work file changes no status", FaultOp::Delete, kErrorAccessDenied, 0,
       0x103D, "", true, true},
  };
  const std::string bytes = test::Pattern(1000);
  test::WriteHost(station().Host("NIR\\SMALL.BIN"), bytes);
  for (const Case& c : cases) {
    doubles::Reset();
    FaultArm(c.op, 1, c.code);
    const Chunk r = Ask(ChunkRequest(0, "SMALL.BIN"));
    FaultClearAll();
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.data, c.delivered ? bytes : "") << c.what;
    // Status 9 comes without the last flag and keeps the work file, but a failed read gives 14,
    // counts as a short chunk and deletes the file as usual.
    EXPECT_EQ(r.last, c.status == 9 ? 0 : 1) << c.what;
    ExpectOneEntry(c.reason, c.code, 0, c.data);
    EXPECT_EQ(WorkFileExists(), c.work_file) << c.what;
    // Deletes the work file where one is left, which also clears it for the next case; a handle
    // still open would make the delete fail.
    EXPECT_EQ(OsDelete("PUXXFER.TMP") == kNoError, c.work_file)
        << c.what << ": the file was closed";
  }
}

TEST_F(ChunkTest, AFailedAllocationGivesNoResponseAndPreparesNothing) {
  doubles::S().alloc_fail_at = 1;
  EXPECT_FALSE(Ask(ChunkRequest(0, "Message Log")).answered);
  const auto log = doubles::Log();
  ASSERT_EQ(log.size(), 1U);
  EXPECT_EQ(log[0].kind, 2U);
  EXPECT_EQ(log[0].reason, 2U);
  EXPECT_FALSE(WorkFileExists());
}

// The station has one work file: a chunk-0 request replaces it whatever retrieval is under
// way, and the retrieval that reaches the end deletes it for everyone.
TEST_F(ChunkTest, OverlappingRetrievalsShareTheOneWorkFile) {
  const std::string first = test::Pattern(3 * kChunk, 1);
  // Two chunks and 5 bytes, so its chunk 2 is short and therefore the last, although the first
  // file would have had a full chunk there.
  const std::string second = test::Pattern(2 * kChunk + 5, 2);
  test::WriteHost(station().Host("NIR\\FIRST.BIN"), first);
  test::WriteHost(station().Host("NIR\\SECOND.BIN"), second);
  EXPECT_EQ(Ask(ChunkRequest(0, "FIRST.BIN")).data, first.substr(0, kChunk));
  EXPECT_EQ(Ask(ChunkRequest(0, "SECOND.BIN")).data, second.substr(0, kChunk));
  EXPECT_EQ(Ask(ChunkRequest(1)).data, second.substr(kChunk, kChunk))
      << "the first requester gets the second file";
  EXPECT_EQ(Ask(ChunkRequest(2)).data, second.substr(2 * kChunk))
      << "and its end deletes the work file";
  const Chunk late = Ask(ChunkRequest(2));
  EXPECT_EQ(late.status, 9) << "the other requester's next chunk finds no work file";

  ASSERT_EQ(Ask(ChunkRequest(0, "FIRST.BIN")).status, 0);
  HFile reading = 0;
  u32 action = 0;
  // Stands for a request in the middle of reading: deny-write sharing stops the copy of chunk 0
  // from replacing the file, which gives 9.
  ASSERT_EQ(OsOpen("PUXXFER.TMP", &reading, &action, 0, 0, kOpenExistingOpen,
                   kAccessReadOnly | kShareDenyWrite | kLocalitySequential),
            kNoError);
  EXPECT_EQ(Ask(ChunkRequest(0, "SECOND.BIN")).status, 9)
      << "a chunk 0 while another request reads a chunk";
  OsClose(reading);
}

}  // namespace
