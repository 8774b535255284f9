/*
 * These tests drive the station's named shared memory, its 16-bit semaphore and its 32-bit mutexes
 * through the Os calls and the emu calls. Each test opens a TempStation before it touches an
 * object, and the objects belong to that station's directory. Where a second process is needed,
 * station_peer is run on the same directory, and its printed output or its effect on the shared
 * bytes is compared with what this process sees. Threads stand in for other users of the same
 * process, and they are joined before the test relies on what they did.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "emu/os/shared_objects.h"
#include "emu/os/sync_objects.h"
#include "emu/os/tiled_area.h"
#include "emu/station/station.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_shared_mem.h"
#include "rassrd/platform/os_sync.h"
#include "rassrd/platform/station_objects.h"
#include "tests/support/temp_station.h"
#include "tests/support/program_run.h"

namespace {

const std::string kPeer = std::string(PUX_BIN_DIR) + "/station_peer";

// Runs station_peer to its end and returns what it printed. The arguments pass through a shell,
// which halves doubled backslashes: the literal "\\\\SHAREMEM\\\\X" is \\SHAREMEM\\X for the shell
// and \SHAREMEM\X for the peer. A nonzero exit is recorded as a failure, but the test goes on with
// the output.
std::string Peer(const std::string& dir, const std::string& args) {
  std::string out;
  const int rc = test::RunShell(kPeer + " " + dir + " " + args, &out);
  EXPECT_EQ(rc, 0) << args;
  return out;
}

void* Create(const char* name, u32 size) {
  void* p = nullptr;
  EXPECT_EQ(emu::SharedCreate(name, emu::ObjectKind::Memory, size, &p), kNoError);
  return p;
}

// The test creates nothing itself, so each get and open here succeeds only if the station already
// brought the object into being.
TEST(SharedObjects, FirstUseCreatesTheSuiteObjects) {
  test::TempStation st;
  for (const char* name : {kSettingsBlockName, kModuleStateName, kEntryTableName}) {
    void* p = nullptr;
    EXPECT_EQ(OsGetNamedSharedMem(&p, name, kPagRead | kPagWrite), kNoError) << name;
    EXPECT_TRUE(emu::InSharedArea(p)) << name;
    EXPECT_EQ(OsFreeMem(p), kNoError);
  }
  HSem16 sem;
  EXPECT_EQ(OsOpenSem16(&sem, kSettingsSemName), kNoError);
  OsCloseSem16(sem);
  HMtx mtx;
  EXPECT_EQ(OsOpenMutexSem(kWorkstationMutexName, &mtx), kNoError);
  OsCloseMutexSem(mtx);
}

TEST(SharedObjects, NamesAreCaseInsensitiveAndKeepTheirSpace) {
  test::TempStation st;
  auto* p = static_cast<unsigned char*>(Create("\\SHAREMEM\\Test.Obj", 100));
  void* q = nullptr;
  EXPECT_EQ(OsGetNamedSharedMem(&q, "\\sharemem\\TEST.OBJ", kPagRead), kNoError);
  EXPECT_EQ(q, p);
  EXPECT_EQ(OsGetNamedSharedMem(&q, "\\SEM32\\TEST.OBJ", kPagRead), kErrorInvalidName);
  EXPECT_EQ(OsGetNamedSharedMem(&q, "\\SHAREMEM\\MISSING", kPagRead), kErrorFileNotFound);
  void* again = nullptr;
  // The name alone decides: it is taken although its case and the size, 10 against 100, differ
  // from the first create.
  EXPECT_EQ(emu::SharedCreate("\\SHAREMEM\\TEST.OBJ", emu::ObjectKind::Memory, 10, &again),
            kErrorAlreadyExists);
}

// Finds are remembered by the caller's name buffer; what the buffer holds, a removal and
// another station still decide.
TEST(SharedObjects, AFindByTheSameBufferFollowsItsTextRemovalsAndTheStation) {
  // The buffer keeps one address through the whole test while its text changes, so a find
  // remembered by address alone would answer with the old object. Both names take 18 bytes with
  // their terminator.
  char name[32] = "\\SHAREMEM\\ONE.OBJ";
  void* p = nullptr;
  {
    test::TempStation st;
    void* one = Create("\\SHAREMEM\\ONE.OBJ", 64);
    void* two = Create("\\SHAREMEM\\TWO.OBJ", 64);
    ASSERT_EQ(emu::SharedFind(name, emu::ObjectKind::Memory, &p), kNoError);
    EXPECT_EQ(p, one);
    std::strcpy(name, "\\SHAREMEM\\TWO.OBJ");
    ASSERT_EQ(emu::SharedFind(name, emu::ObjectKind::Memory, &p), kNoError);
    EXPECT_EQ(p, two);
    // Same buffer and same text, but another kind: the memory object just found must not be handed
    // out as a mutex.
    EXPECT_EQ(emu::SharedFind(name, emu::ObjectKind::Mutex32, &p), kErrorInvalidName);
    ASSERT_EQ(emu::SharedRemove(name), kNoError);
    EXPECT_EQ(emu::SharedFind(name, emu::ObjectKind::Memory, &p), kErrorFileNotFound);
    void* renewed = Create("\\SHAREMEM\\TWO.OBJ", 64);
    ASSERT_EQ(emu::SharedFind(name, emu::ObjectKind::Memory, &p), kNoError);
    EXPECT_EQ(p, renewed);
  }
  // The first station ended with the block above. The buffer still holds TWO.OBJ, found there a
  // moment ago, and here it must be unknown.
  test::TempStation fresh;
  EXPECT_EQ(emu::SharedFind(name, emu::ObjectKind::Memory, &p), kErrorFileNotFound);
}

TEST(SharedObjects, AccessIsCountedAndFreed) {
  test::TempStation st;
  void* p = nullptr;
  ASSERT_EQ(OsGetNamedSharedMem(&p, kSettingsBlockName, kPagRead | kPagWrite), kNoError);
  void* q = nullptr;
  ASSERT_EQ(OsGetNamedSharedMem(&q, kSettingsBlockName, kPagRead | kPagWrite), kNoError);
  // Both gets count on the one object, so the count goes 2, 1, 0 and the third free is refused,
  // whichever of the two pointers is passed.
  EXPECT_EQ(emu::SharedAccessCount(p), 2U);
  EXPECT_EQ(OsFreeMem(p), kNoError);
  EXPECT_EQ(OsFreeMem(q), kNoError);
  EXPECT_EQ(emu::SharedAccessCount(p), 0U);
  EXPECT_EQ(OsFreeMem(p), kErrorInvalidAccess);
}

// Accesses belong to the process: one thread's access is freed by another, a free with none
// left is refused whichever thread took the access, and an ended thread's accesses stay.
TEST(SharedObjects, AccessBelongsToTheProcessWhicheverThreadTakesOrFreesIt) {
  test::TempStation st;
  // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot be used
  // in a lambda that returns a pointer.
  auto attach = [] {
    void* p = nullptr;
    EXPECT_EQ(OsGetNamedSharedMem(&p, kSettingsBlockName, kPagRead | kPagWrite), kNoError);
    return p;
  };
  void* p = attach();
  std::thread([p] { EXPECT_EQ(OsFreeMem(p), kNoError) << "another thread's access"; }).join();
  EXPECT_EQ(emu::SharedAccessCount(p), 0U);
  EXPECT_EQ(OsFreeMem(p), kErrorInvalidAccess) << "its only access was freed already";
  std::thread([&] { attach(); }).join();
  EXPECT_EQ(emu::SharedAccessCount(p), 1U) << "an ended thread's access stays the process's";
  EXPECT_EQ(OsFreeMem(p), kNoError);
  EXPECT_EQ(OsFreeMem(p), kErrorInvalidAccess);
  // The outer thread takes two accesses and the inner one frees both, so the count is 0 before the
  // outer thread tries its own free. The inner join fixes that order.
  std::thread([&] {
    attach();
    attach();
    std::thread([p] {
      EXPECT_EQ(OsFreeMem(p), kNoError);
      EXPECT_EQ(OsFreeMem(p), kNoError);
      EXPECT_EQ(OsFreeMem(p), kErrorInvalidAccess);
    }).join();
    EXPECT_EQ(OsFreeMem(p), kErrorInvalidAccess) << "the thread's accesses were freed for it";
  }).join();
  EXPECT_EQ(emu::SharedAccessCount(p), 0U);
}

TEST(SharedObjects, TwoProcessesSeeOneObjectAtOneAddress) {
  test::TempStation st;
  auto* p = static_cast<unsigned char*>(Create("\\SHAREMEM\\TEST.TWO", 4096));
  char addr[32];
  // The addresses are compared as text, so the peer has to print its pointer in the same %p form
  // with a newline after it.
  std::snprintf(addr, sizeof addr, "%p\n", static_cast<void*>(p));
  EXPECT_EQ(Peer(st.dir(), "addr \\\\SHAREMEM\\\\TEST.TWO"), addr);
  p[100] = 42;
  EXPECT_EQ(Peer(st.dir(), "read \\\\SHAREMEM\\\\TEST.TWO 100"), "42\n");
  // Peer returns only after the other process has ended, so the byte can be read next without
  // further waiting.
  Peer(st.dir(), "write \\\\SHAREMEM\\\\TEST.TWO 200 77");
  EXPECT_EQ(p[200], 77) << "the other process's write is seen here";
}

TEST(SharedObjects, OutliveTheProcessesAndAReopen) {
  test::TempStation st;
  Create("\\SHAREMEM\\TEST.KEEP", 64);
  Peer(st.dir(), "write \\\\SHAREMEM\\\\TEST.KEEP 5 99");
  // The station must be closed before it is opened again. The object is then looked up anew by
  // name instead of through a pointer from before the close.
  emu::StationClose();
  std::string err;
  ASSERT_TRUE(emu::StationOpen(st.dir(), &err)) << err;
  void* p = nullptr;
  ASSERT_EQ(OsGetNamedSharedMem(&p, "\\SHAREMEM\\TEST.KEEP", kPagRead), kNoError);
  EXPECT_EQ(static_cast<unsigned char*>(p)[5], 99);
  OsFreeMem(p);
}

TEST(SharedObjects, TwoStationsShareNothing) {
  test::TempStation first;
  auto* p = static_cast<unsigned char*>(Create("\\SHAREMEM\\TEST.MINE", 64));
  p[0] = 11;
  // Closing leaves the first station's directory in place, since its TempStation lives to the end
  // of the test; that is how the peer can still read the 11 there.
  emu::StationClose();
  test::TempStation second;
  void* q = nullptr;
  EXPECT_EQ(OsGetNamedSharedMem(&q, "\\SHAREMEM\\TEST.MINE", kPagRead), kErrorFileNotFound);
  EXPECT_EQ(Peer(first.dir(), "read \\\\SHAREMEM\\\\TEST.MINE 0"), "11\n");
}

TEST(SharedObjects, ResetBringsBackTheFirstUseContents) {
  test::TempStation st;
  void* p = nullptr;
  ASSERT_EQ(OsGetNamedSharedMem(&p, kSettingsBlockName, kPagRead | kPagWrite), kNoError);
  // Two changes have to be undone by the reset: byte 20 goes from 5 back to 0, and the removed
  // semaphore can be opened again.
  static_cast<unsigned char*>(p)[20] = 5;
  OsFreeMem(p);
  ASSERT_EQ(emu::SharedRemove(kSettingsSemName), kNoError);
  std::string err;
  ASSERT_TRUE(emu::StationResetShared(&err)) << err;
  ASSERT_EQ(OsGetNamedSharedMem(&p, kSettingsBlockName, kPagRead), kNoError);
  EXPECT_EQ(static_cast<unsigned char*>(p)[20], 0);
  OsFreeMem(p);
  HSem16 h;
  EXPECT_EQ(OsOpenSem16(&h, kSettingsSemName), kNoError);
  OsCloseSem16(h);
}

TEST(Semaphore16, IsFoundUntilRemovedAndWakesItsOwnerOnAClear) {
  test::TempStation st;
  HSem16 owner;
  ASSERT_EQ(OsOpenSem16(&owner, kSettingsSemName), kNoError);
  ASSERT_EQ(emu::OsSemSet16(owner), kNoError);
  u32 seen = 0;
  // The count is read before the clearer starts, and the wait is for a clear beyond it. The clear
  // may therefore land before the second wait begins and still end it. The first wait, with no
  // clear in between, has to run out its 50 ms.
  ASSERT_EQ(emu::SemClearCount16(owner, &seen), kNoError);
  EXPECT_EQ(emu::SemWaitClear16(owner, seen, 50), kErrorTimeout);

  std::thread clearer([&] { Peer(st.dir(), "clear \\\\SEM\\\\PUXRAS.SEM"); });
  EXPECT_EQ(emu::SemWaitClear16(owner, seen, 10000), kNoError) << "a clear from another process";
  clearer.join();

  ASSERT_EQ(emu::SharedRemove(kSettingsSemName), kNoError);
  HSem16 h = 0xDEAD;
  EXPECT_EQ(OsOpenSem16(&h, kSettingsSemName), kErrorSemNotFound);
  EXPECT_EQ(h, 0xDEADU) << "a failed open leaves the handle alone";
  OsCloseSem16(owner);
}

// A thread keeps the slot of the handle it closed for its next open: the closed handle must
// still be refused, no other thread may be given the slot meanwhile, and a thread that ends
// gives its slot back.
TEST(Mutex32, AClosedHandleIsRefusedWhileItsThreadOwnsItsSlot) {
  test::TempStation st;
  HMtx closed = 0;
  ASSERT_EQ(OsOpenMutexSem(kWorkstationMutexName, &closed), kNoError);
  ASSERT_EQ(OsCloseMutexSem(closed), kNoError);
  EXPECT_EQ(OsRequestMutexSem(closed, 0), kErrorInvalidHandle);
  EXPECT_EQ(OsReleaseMutexSem(closed), kErrorInvalidHandle);
  EXPECT_EQ(OsCloseMutexSem(closed), kErrorInvalidHandle);

  // This thread owns no slot yet, so its open must pass over the one the main thread keeps,
  // although no handle is open on it.
  std::thread([closed] {
    HMtx other = 0;
    ASSERT_EQ(OsOpenMutexSem(kWorkstationMutexName, &other), kNoError);
    EXPECT_NE(other, closed) << "another thread was given the owned slot";
    EXPECT_EQ(OsRequestMutexSem(other, 1000), kNoError);
    EXPECT_EQ(OsReleaseMutexSem(other), kNoError);
    EXPECT_EQ(OsCloseMutexSem(other), kNoError);
  }).join();

  HMtx again = 0;
  ASSERT_EQ(OsOpenMutexSem(kWorkstationMutexName, &again), kNoError);
  EXPECT_EQ(again, closed) << "the thread's next open takes the slot it owns";
  EXPECT_EQ(OsRequestMutexSem(again, 1000), kNoError);
  EXPECT_EQ(OsReleaseMutexSem(again), kNoError);

  // The main thread's own slot is busy with again, so its next open needs a different one and
  // should get the slot this thread gave back by ending.
  HMtx ended = 0;
  std::thread([&ended] {
    ASSERT_EQ(OsOpenMutexSem(kWorkstationMutexName, &ended), kNoError);
    EXPECT_EQ(OsCloseMutexSem(ended), kNoError);
  }).join();
  HMtx next = 0;
  ASSERT_EQ(OsOpenMutexSem(kWorkstationMutexName, &next), kNoError);
  EXPECT_EQ(next, ended) << "the ended thread's slot, the lowest free one, was not given back";
  EXPECT_EQ(OsCloseMutexSem(next), kNoError);

  std::thread([again] {
    EXPECT_EQ(OsCloseMutexSem(again), kNoError) << "any thread closes any handle";
    EXPECT_EQ(OsCloseMutexSem(again), kErrorInvalidHandle);
    HMtx other = 0;
    ASSERT_EQ(OsOpenMutexSem(kWorkstationMutexName, &other), kNoError);
    EXPECT_NE(other, again) << "another thread took the slot of the thread that owns it";
    EXPECT_EQ(OsCloseMutexSem(other), kNoError);
  }).join();
  // The close by the other thread counts here too. The slot still belongs to this thread, so the
  // next open returns the same handle value a third time: closed, again and mine are equal.
  EXPECT_EQ(OsRequestMutexSem(again, 0), kErrorInvalidHandle);
  HMtx mine = 0;
  ASSERT_EQ(OsOpenMutexSem(kWorkstationMutexName, &mine), kNoError);
  EXPECT_EQ(mine, closed) << "the slot stays the thread's own";
  EXPECT_EQ(OsCloseMutexSem(mine), kNoError);
}

TEST(Mutex32, TimesOutAgainstAHolderAndSurvivesADeadOne) {
  test::TempStation st;
  HMtx h;
  ASSERT_EQ(OsOpenMutexSem(kWorkstationMutexName, &h), kNoError);
  ASSERT_EQ(OsRequestMutexSem(h, 1000), kNoError);
  // Ownership goes by thread: the second handle is on the same mutex, yet its request times out
  // and its release is refused. The join comes before the release below, so the mutex stays held
  // for the full 30 ms.
  std::thread other([&] {
    HMtx h2;
    ASSERT_EQ(OsOpenMutexSem(kWorkstationMutexName, &h2), kNoError);
    EXPECT_EQ(OsRequestMutexSem(h2, 30), kErrorTimeout);
    EXPECT_EQ(OsReleaseMutexSem(h2), kErrorNotOwner);
    OsCloseMutexSem(h2);
  });
  other.join();
  ASSERT_EQ(OsReleaseMutexSem(h), kNoError);

  // The peer exits while it still holds the mutex, which it names by its text; that must be the
  // mutex h is open on.
  EXPECT_EQ(test::RunShell(kPeer + " " + st.dir() + " hold \\\\SEM32\\\\CPLMJSS"), 0);
  // The owner's death is reported once, to the first request after it. The second request obtains
  // the mutex, and one release follows.
  EXPECT_EQ(OsRequestMutexSem(h, 1000), kErrorSemOwnerDied);
  EXPECT_EQ(OsRequestMutexSem(h, 1000), kNoError) << "the next request gets it";
  EXPECT_EQ(OsReleaseMutexSem(h), kNoError);
  EXPECT_EQ(OsCloseMutexSem(h), kNoError);
  EXPECT_EQ(OsOpenMutexSem("\\SEM32\\NONE", &h), kErrorSemNotFound);
}

}  // namespace
