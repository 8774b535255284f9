// Every request kind under every failure the platform and the memory manager can give: one
// clean run counts the calls of each operation, then each of those calls is made to fail in
// turn. Whatever fails, nothing crashes, no block, handle or mutex is left behind, the
// settings record is whole (as before the request or as after a clean one), and any response
// is well formed.
// First, so its own byte helpers are the only ones in sight where they are defined.
#include "tests/support/sample_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "emu/os/faults.h"
#include "emu/os/file_handles.h"
#include "emu/os/modules.h"
#include "emu/os/shared_objects.h"
#include "emu/os/sleep_cap.h"
#include "rassrd/core/error_log.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "rassrd/platform/os_shared_mem.h"
#include "rassrd/platform/os_sync.h"
#include "rassrd/platform/station_objects.h"
#include "tests/doubles/hook_doubles.h"
#include "tests/module/transfer_expect.h"

namespace test {
void PrintTo(const SampleRequest& sample, std::ostream* out) { *out << sample.name; }
}  // namespace test

namespace {

using test::SettingsBlock;

using test::Bytes;

// The code each operation fails with: one a real call of it can give.
struct Failure {
  FaultOp op;
  ApiRet code;
};
constexpr Failure kFailures[] = {
    {FaultOp::Open, kErrorSharingViolation},    {FaultOp::Read, kErrorReadFault},
    {FaultOp::Write, kErrorDiskFull},           {FaultOp::Seek, kErrorNegativeSeek},
    {FaultOp::Close, kErrorInvalidHandle},      {FaultOp::Copy, kErrorAccessDenied},
    {FaultOp::Delete, kErrorAccessDenied},      {FaultOp::PathInfo, kErrorPathNotFound},
    {FaultOp::SearchPath, kErrorFileNotFound},  {FaultOp::FindFirst, kErrorPathNotFound},
    {FaultOp::FindNext, kErrorNoMoreFiles},     {FaultOp::CurrentDir, kErrorInvalidDrive},
    {FaultOp::MutexOpen, kErrorSemNotFound},    {FaultOp::MutexRequest, kErrorTimeout},
    {FaultOp::MutexRelease, kErrorNotOwner},    {FaultOp::SemOpen, kErrorSemNotFound},
    {FaultOp::SemClear, kErrorInvalidHandle},   {FaultOp::SharedMem, kErrorFileNotFound},
    {FaultOp::AllocMem, kErrorNotEnoughMemory}, {FaultOp::ProgramRun, kErrorFileNotFound},
    {FaultOp::LoadModule, kErrorModNotFound},   {FaultOp::QueryProc, kErrorProcNotFound},
    {FaultOp::DateTime, kErrorGenFailure},
};

// The station-wide mutexes a request may take.
constexpr const char* kMutexes[] = {kWorkstationMutexName, kModuleStateLockName, kSettingsLockName,
                                    kTransferBuildLockName, kEntryTableLockName};

// Failures whose answer is laid down: the status of the response (kNone: no response) and
// the one error-log entry. FaultOp::SuiteAlloc stands for a failed m32allc.
constexpr u16 kNone = 0xFFFF;
struct Named {
  const char* sample;
  FaultOp op;
  unsigned nth;
  u16 status;
  u32 kind, reason, code, extra;
  const char* data;
};
constexpr ApiRet kCopyCode = kErrorAccessDenied;
constexpr ApiRet kRunCode = kErrorFileNotFound;
const Named kNamed[] = {
    {"chunk-path", FaultOp::SuiteAlloc, 1, kNone, kKindSuite, kReasonNoMemory, 0, 0, ""},
    {"chunk-path", FaultOp::Copy, 1, 9, kKindOsCall, kCallCopy, 0, kCopyCode, ""},
    {"chunk-message-log", FaultOp::Copy, 1, 9, kKindOsCall, kCallCopy, 0, kCopyCode, ""},
    {"chunk-error-log", FaultOp::ProgramRun, 1, 5, kKindOsCall, kCallStartProgram, kRunCode, 0, ""},
    {"chunk-error-log", FaultOp::SearchPath, 1, 5, kKindOsCall, kCallSearchPath, kErrorFileNotFound,
     0, ""},
    {"chunk-error-log", FaultOp::Copy, 1, 9, kKindOsCall, kCallCopy, 0, kCopyCode, ""},
    {"chunk-error-log", FaultOp::ProgramRun, 2, 5, kKindOsCall, kCallStartProgram, kRunCode, 0, ""},
    {"chunk-next", FaultOp::SuiteAlloc, 1, kNone, kKindSuite, kReasonNoMemory, 0, 0, ""},
    {"chunk-next", FaultOp::Open, 1, 9, kKindOsCall, kCallOpen, kErrorSharingViolation, 0,
     "PUXXFER.TMP"},
    {"chunk-next", FaultOp::Read, 1, 14, kKindOsCall, kCallRead, kErrorReadFault, 0, ""},
    {"chunk-next", FaultOp::Delete, 1, 0, kKindOsCall, kCallDelete, kErrorAccessDenied, 0, ""},
    {"transfer-file", FaultOp::Write, 1, 11, kKindOsCall, kCallWrite, kErrorDiskFull, 0, ""},
    {"transfer-file", FaultOp::MutexOpen, 2, 0, kKindOsCall, kCallOpenMutex, kErrorSemNotFound, 0,
     ""},
    {"transfer-file", FaultOp::MutexRequest, 1, 5, kKindOsCall, kCallRequestMutex, kErrorTimeout, 0,
     ""},
    {"transfer-file", FaultOp::MutexRequest, 2, 0, kKindOsCall, kCallRequestMutex, kErrorTimeout, 0,
     ""},
};

std::set<HFile> OpenHandles() {
  const std::vector<HFile> open = emu::FileHandlesOpen();
  return {open.begin(), open.end()};
}

// Mutexes another thread cannot take at once.
std::vector<std::string> HeldMutexes() {
  std::vector<std::string> held;
  std::thread([&held] {
    for (const char* name : kMutexes) {
      HMtx h = 0;
      if (OsOpenMutexSem(name, &h) != kNoError) continue;
      if (OsRequestMutexSem(h, 0) == kNoError) {
        OsReleaseMutexSem(h);
      } else {
        held.push_back(name);
      }
      OsCloseMutexSem(h);
    }
  }).join();
  return held;
}

// What a release made to fail left this thread owning: given back, so the next run starts free.
void ReleaseOwnedMutexes() {
  for (const char* name : kMutexes) {
    HMtx h = 0;
    if (OsOpenMutexSem(name, &h) != kNoError) continue;
    while (OsReleaseMutexSem(h) == kNoError) {
    }
    OsCloseMutexSem(h);
  }
}

// Where the settings record keeps the audit path: the audit switch needs one.
constexpr std::size_t kAuditPathOffset = 8 + 14;

std::string Record() {
  const u8* block = SettingsBlock();
  return block == nullptr ? std::string()
                          : std::string(reinterpret_cast<const char*>(block), kSettingsBlockSize);
}

void SetRecord(const std::string& record) {
  u8* block = SettingsBlock();
  ASSERT_NE(block, nullptr);
  std::memcpy(block, record.data(), record.size());
}

struct Outcome {
  test::Reply reply;
  std::vector<doubles::LogEntry> log;
};

// The transfer fixture's directories, workstations and units, so a build collects real files.
class FaultSweepTest : public test::TransferTest,
                       public ::testing::WithParamInterface<test::SampleRequest> {
 protected:
  FaultSweepTest() {
    emu::SetSleepCap(kShortPauseMs);
    emu::ModulesForget();
    doubles::ResetHooks();
    std::strcpy(reinterpret_cast<char*>(SettingsBlock() + kAuditPathOffset), "C:\\RAS\\AUDIT.LOG");
    std::ofstream(station().Host("TWO.DAT"), std::ios::binary) << std::string(kTwoChunks, 'x');
  }
  ~FaultSweepTest() override { emu::SetSleepCap(0); }

  // Requests a retrieval continues need a retrieval begun. Hooks are registered anew by each
  // run, under the same handles.
  void Prepare() {
    doubles::ResetHooks();
    if (GetParam().name == "chunk-next")
      test::Direct(test::samples::Chunk0("", "C:\\TWO.DAT").message);
    doubles::Reset();
  }

  Outcome Run() {
    Outcome o;
    o.reply = test::Direct(GetParam().message);
    o.log = doubles::Log();
    return o;
  }

  static constexpr u32 kShortPauseMs = 5;
  // A file of one full chunk and a short one, so chunk 1 is its last.
  static constexpr std::size_t kTwoChunks = 31232 + 100;
};

std::string Describe(const char* what, unsigned k, const Outcome& o) {
  std::ostringstream s;
  s << "call " << k << " of " << what << " failing: ";
  if (!o.reply.answered) return s.str() + "no response";
  s << "status " << test::Get16(o.reply.bytes, 4) << ", log";
  for (const doubles::LogEntry& e : o.log)
    s << " " << std::hex << e.reason << "/" << std::dec << e.code;
  return s.str();
}

// A failed run against the clean one: whole, nothing left behind.
void ExpectSound(const Outcome& clean, const Outcome& failed, const std::string& what,
                 const std::set<HFile>& handles, const std::string& before,
                 const std::string& after) {
  EXPECT_EQ(doubles::OutstandingBlocks(), 0U) << what;
  EXPECT_EQ(OpenHandles(), handles) << what << ": a file handle left open";
  EXPECT_TRUE(HeldMutexes().empty()) << what << ": a mutex left held";
  const u8* block = SettingsBlock();
  if (block != nullptr) {
    EXPECT_EQ(emu::SharedAccessCount(block), 0U) << what << ": the block's access not freed";
  }
  const std::string record = Record();
  EXPECT_TRUE(record == before || record == after) << what << ": a torn settings record";
  if (failed.reply.answered) {
    const Bytes& r = failed.reply.bytes;
    EXPECT_TRUE(failed.reply.beyond_untouched) << what;
    ASSERT_GE(r.size(), 10U) << what;
    ASSERT_TRUE(clean.reply.answered);
    EXPECT_EQ(r[0], clean.reply.bytes[0]) << what << ": type";
    EXPECT_EQ(r[1], clean.reply.bytes[1]) << what << ": class";
    EXPECT_EQ(test::Get16(r, 6), test::Get16(clean.reply.bytes, 6)) << what << ": function";
    EXPECT_EQ(test::Get16(r, 8), r.size()) << what << ": length";
  }
  for (const doubles::LogEntry& e : failed.log) {
    EXPECT_TRUE(e.kind == kKindOsCall || e.kind == kKindSuite) << what;
    EXPECT_EQ(e.location >> 16, 0x0B0AU) << what;
  }
}

// The laid-down answer of a failure, when there is one; counts the rows met.
// The entries of a failed run that its clean run did not write as well.
std::vector<doubles::LogEntry> NewEntries(const Outcome& clean, const Outcome& failed) {
  std::vector<doubles::LogEntry> known = clean.log, added;
  for (const doubles::LogEntry& e : failed.log) {
    auto same = std::find_if(known.begin(), known.end(), [&e](const doubles::LogEntry& k) {
      return k.kind == e.kind && k.reason == e.reason && k.code == e.code && k.extra == e.extra &&
             k.data == e.data;
    });
    if (same == known.end()) {
      added.push_back(e);
    } else {
      known.erase(same);
    }
  }
  return added;
}

void ExpectNamed(const std::string& sample, FaultOp op, unsigned k, const Outcome& clean,
                 const Outcome& failed, const std::string& what, std::set<const Named*>* met) {
  for (const Named& n : kNamed) {
    if (n.sample != sample || n.op != op || n.nth != k) continue;
    met->insert(&n);
    if (n.status == kNone) {
      EXPECT_FALSE(failed.reply.answered) << what;
    } else {
      ASSERT_TRUE(failed.reply.answered) << what;
      EXPECT_EQ(test::Get16(failed.reply.bytes, 4), n.status) << what;
    }
    const std::vector<doubles::LogEntry> added = NewEntries(clean, failed);
    ASSERT_EQ(added.size(), 1U) << what;
    const doubles::LogEntry& e = added[0];
    EXPECT_EQ(e.kind, n.kind) << what;
    EXPECT_EQ(e.reason, n.reason) << what;
    EXPECT_EQ(e.code, n.code) << what;
    EXPECT_EQ(e.extra, n.extra) << what;
    EXPECT_EQ(e.data, n.data) << what;
  }
}

TEST_P(FaultSweepTest, EveryFailingCallLeavesNothingBehind) {
  const std::string before = Record();
  Prepare();
  FaultCount(true);
  const Outcome clean = Run();
  unsigned counts[static_cast<unsigned>(FaultOp::Count)] = {};
  for (const Failure& f : kFailures) counts[static_cast<unsigned>(f.op)] = FaultCalls(f.op);
  FaultClearAll();
  const unsigned allocs = doubles::S().alloc_calls;
  const std::string after = Record();
  ASSERT_TRUE(clean.reply.answered);
  const std::string& name = GetParam().name;
  if (name.rfind("settings-", 0) == 0 && name != "settings-query") {
    EXPECT_NE(after, before) << "a change that changes nothing cannot show a torn record";
  }
  const std::set<HFile> handles = OpenHandles();
  ASSERT_TRUE(HeldMutexes().empty());

  unsigned runs = 0;
  std::set<const Named*> met;
  for (const Failure& f : kFailures) {
    const unsigned calls = counts[static_cast<unsigned>(f.op)];
    for (unsigned k = 1; k <= calls; ++k) {
      SetRecord(before);
      Prepare();
      FaultArm(f.op, k, f.code);
      const Outcome failed = Run();
      FaultClearAll();
      if (f.op == FaultOp::MutexRelease) ReleaseOwnedMutexes();
      if (f.op == FaultOp::Close) {
        for (HFile h : OpenHandles()) {
          if (handles.count(h) == 0) OsClose(h);
        }
      }
      const std::string what = Describe(FaultOpName(f.op).data(), k, failed);
      ExpectSound(clean, failed, what, handles, before, after);
      ExpectNamed(GetParam().name, f.op, k, clean, failed, what, &met);
      ++runs;
    }
  }
  for (unsigned k = 1; k <= allocs; ++k) {
    SetRecord(before);
    Prepare();
    doubles::S().alloc_fail_at = k;
    const Outcome failed = Run();
    doubles::S().alloc_fail_at = 0;
    const std::string what = Describe("m32allc", k, failed);
    ExpectSound(clean, failed, what, handles, before, after);
    ExpectNamed(GetParam().name, FaultOp::SuiteAlloc, k, clean, failed, what, &met);
    ++runs;
  }
  for (const Named& n : kNamed) {
    if (n.sample == GetParam().name) {
      EXPECT_EQ(met.count(&n), 1U) << FaultOpName(n.op) << " " << n.nth << " never failed";
    }
  }
  RecordProperty("faulted_runs", static_cast<int>(runs));
  std::printf("[ sweep    ] %s: %u faulted runs, %u allocations\n", GetParam().name.c_str(), runs,
              allocs);
}

INSTANTIATE_TEST_SUITE_P(EveryRequestKind, FaultSweepTest,
                         ::testing::ValuesIn(test::SampleRequests()),
                         [](const ::testing::TestParamInfo<test::SampleRequest>& sample) {
                           std::string name;
                           for (char c : sample.param.name) name += c == '-' ? '_' : c;
                           return name;
                         });

}  // namespace
