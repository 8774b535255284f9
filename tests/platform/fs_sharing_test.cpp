/*
 * Checks the sharing rules of OsOpen on one file: within a process, between a parent and its
 * forked child, and between threads. Opens go through OpenShared, which combines access and
 * sharing bits into one mode, and a refused open is expected to give kErrorSharingViolation. The
 * tests also close handles, or end the process holding one, and open again to see that the
 * restriction goes away with its holder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"
#include "tests/platform/fs_fixture.h"

namespace {

class FsSharing : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    MakeFile("drives/C/SHARED.DAT", "data");
  }
};

// Opens only a file that already exists, so the fixture must have created it; mode carries the
// access and the sharing bits together.
ApiRet OpenShared(u32 mode, HFile* h) {
  u32 action = 0;
  return OsOpen("C:\\SHARED.DAT", h, &action, 0, 0, kOpenExistingOpen, mode);
}

// Runs body in a child process and returns its exit status (a return code below 256).
template <typename Body>
int InChild(Body body) {
  const pid_t pid = fork();
  // _exit ends the child without running exit handlers or returning into the test runner, which
  // would otherwise go on running tests in a second process.
  if (pid == 0) _exit(static_cast<int>(body()));
  int status = 0;
  // -1 stands for a failed fork or wait, or a child killed by a signal; it cannot be mistaken for
  // an exit status, which lies between 0 and 255.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(FsSharing, AnOpenIsRefusedWhenEitherSideDeniesWhatTheOtherDoes) {
  const struct {
    const char* what;
    u32 first;
    u32 second;
    ApiRet code;
  } cases[] = {
      {"deny write keeps a writer out", kAccessReadOnly | kShareDenyWrite,
       kAccessWriteOnly | kShareDenyNone, kErrorSharingViolation},
      {"deny write keeps a reader-writer out", kAccessReadOnly | kShareDenyWrite,
       kAccessReadWrite | kShareDenyNone, kErrorSharingViolation},
      {"deny write lets a reader in", kAccessReadOnly | kShareDenyWrite,
       kAccessReadOnly | kShareDenyNone, kNoError},
      {"deny read keeps a reader out", kAccessWriteOnly | kShareDenyRead,
       kAccessReadOnly | kShareDenyNone, kErrorSharingViolation},
      {"deny read lets a writer in", kAccessReadOnly | kShareDenyRead,
       kAccessWriteOnly | kShareDenyNone, kNoError},
      {"deny both keeps everyone out", kAccessReadOnly | kShareDenyReadWrite,
       kAccessReadOnly | kShareDenyNone, kErrorSharingViolation},
      {"a second open may not deny what the first does", kAccessReadWrite | kShareDenyNone,
       kAccessReadOnly | kShareDenyWrite, kErrorSharingViolation},
      {"a second open may not deny reading to a reader", kAccessReadOnly | kShareDenyNone,
       kAccessWriteOnly | kShareDenyRead, kErrorSharingViolation},
      {"two opens that deny nothing", kAccessReadWrite | kShareDenyNone,
       kAccessReadWrite | kShareDenyNone, kNoError},
      {"two readers that deny writing", kAccessReadOnly | kShareDenyWrite,
       kAccessReadOnly | kShareDenyWrite, kNoError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HFile first = 0;
    ASSERT_EQ(OpenShared(c.first, &first), kNoError);
    HFile second = 0;
    EXPECT_EQ(OpenShared(c.second, &second), c.code);
    if (c.code == kNoError) {
      EXPECT_EQ(OsClose(second), kNoError);
    }
    EXPECT_EQ(OsClose(first), kNoError);
    // Shows that the second mode is valid by itself, so a refusal above came from the first open,
    // and that a refused attempt left nothing behind that blocks a later one.
    ASSERT_EQ(OpenShared(c.second, &second), kNoError) << "allowed once the first is closed";
    EXPECT_EQ(OsClose(second), kNoError);
  }
}

// Every pair of access and sharing modes: a second open is refused exactly when one of the
// two denies what the other does.
TEST_F(FsSharing, EveryPairOfModesFollowsTheDenialRule) {
  struct Mode {
    u32 bits;
    bool reads, writes, denies_read, denies_write;
  };
  // Three access modes times four sharing modes give 12 entries, hence 144 ordered pairs, each
  // mode also being paired with itself.
  std::vector<Mode> modes;
  for (const u32 access : {kAccessReadOnly, kAccessWriteOnly, kAccessReadWrite}) {
    for (const u32 share : {kShareDenyNone, kShareDenyRead, kShareDenyWrite, kShareDenyReadWrite}) {
      modes.push_back({access | share, access != kAccessWriteOnly, access != kAccessReadOnly,
                       share == kShareDenyRead || share == kShareDenyReadWrite,
                       share == kShareDenyWrite || share == kShareDenyReadWrite});
    }
  }
  for (const Mode& a : modes) {
    for (const Mode& b : modes) {
      // Denial works in both directions, whichever open came first. A reader denying writers
      // followed by a writer denying nothing conflicts through a.denies_write and b.writes; in the
      // opposite order it conflicts through b.denies_write and a.writes.
      const bool conflict = (a.denies_read && b.reads) || (a.denies_write && b.writes) ||
                            (b.denies_read && a.reads) || (b.denies_write && a.writes);
      HFile first = 0;
      ASSERT_EQ(OpenShared(a.bits, &first), kNoError);
      HFile second = 0;
      const ApiRet rc = OpenShared(b.bits, &second);
      EXPECT_EQ(rc, conflict ? kErrorSharingViolation : kNoError)
          << std::hex << a.bits << " then " << b.bits;
      if (rc == kNoError) {
        EXPECT_EQ(OsClose(second), kNoError);
      }
      EXPECT_EQ(OsClose(first), kNoError);
    }
  }
}

TEST_F(FsSharing, DenyingWritersHoldsForOtherProcesses) {
  HFile h = 0;
  ASSERT_EQ(OpenShared(kAccessReadOnly | kShareDenyWrite, &h), kNoError);
  // The child is forked while the parent's handle is still open, and its exit status carries the
  // return code back for comparison.
  auto openFromChild = [](u32 mode) {
    return InChild([mode] {
      HFile child = 0;
      return OpenShared(mode, &child);
    });
  };
  EXPECT_EQ(openFromChild(kAccessReadWrite | kShareDenyNone),
            static_cast<int>(kErrorSharingViolation));
  EXPECT_EQ(openFromChild(kAccessReadOnly | kShareDenyNone), static_cast<int>(kNoError));
  EXPECT_EQ(OsClose(h), kNoError);
  // The same mode that was refused above must now succeed, since the parent's handle is closed.
  EXPECT_EQ(openFromChild(kAccessReadWrite | kShareDenyNone), static_cast<int>(kNoError));
}

TEST_F(FsSharing, AnotherProcessesOpenEndsWithIt) {
  // Two pipes fix the order of events: the child reports on ready once its open is done, then
  // waits on finish until the parent has made its checks.
  int ready[2];
  int finish[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(finish, O_CLOEXEC), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    HFile h = 0;
    const char rc = static_cast<char>(OpenShared(kAccessReadOnly | kShareDenyReadWrite, &h));
    (void)!write(ready[1], &rc, 1);
    char c;
    (void)!read(finish[0], &c, 1);
    _exit(0);  // the open is never closed: the process ends with it
  }
  ASSERT_GT(pid, 0);
  char rc = 1;
  // Blocks until the child has tried its open; without this wait the parent could get to the file
  // first.
  ASSERT_EQ(read(ready[0], &rc, 1), 1);
  ASSERT_EQ(rc, 0);
  HFile h = 0;
  EXPECT_EQ(OpenShared(kAccessReadOnly | kShareDenyNone, &h), kErrorSharingViolation);
  EXPECT_EQ(OsDelete("C:\\SHARED.DAT"), kErrorSharingViolation) << "open elsewhere";
  ASSERT_EQ(write(finish[1], "x", 1), 1);
  int status = 0;
  // The child must be gone before the next open, because its handle is released only by the end of
  // the process.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(OpenShared(kAccessReadOnly | kShareDenyNone, &h), kNoError);
  EXPECT_EQ(OsClose(h), kNoError);
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) close(fd);
}

// Eight threads make 200 attempts each at an open that denies both reading and writing, so at most
// one may hold the file at a time. Refusals are the normal result of contention and are skipped;
// other errors are counted, and the main thread checks the counters after joining.
TEST_F(FsSharing, ExclusiveOpensExcludeEachOtherAcrossThreads) {
  std::atomic<int> holders{0};
  std::atomic<int> most{0};
  std::atomic<int> opened{0};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        HFile h = 0;
        const ApiRet rc = OpenShared(kAccessReadWrite | kShareDenyReadWrite, &h);
        if (rc == kErrorSharingViolation) continue;
        if (rc != kNoError) {
          ++unexpected;
          continue;
        }
        const int now = ++holders;
        // Raises most to now unless it is already as high. A failed exchange reloads seen, so the
        // loop either retries against the newer value or stops. If two threads held the file
        // together, the second would get now = 2 and that would stay recorded.
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        // Must come before OsClose: once the file is closed another thread may open it and count
        // itself, which would show two holders where there was one.
        --holders;
        ++opened;
        if (OsClose(h) != kNoError) ++unexpected;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(unexpected.load(), 0);
  // Without at least one successful open the exclusion check would have had nothing to observe.
  EXPECT_GT(opened.load(), 0);
  EXPECT_EQ(most.load(), 1) << "two exclusive opens held the file at once";
}

}  // namespace
