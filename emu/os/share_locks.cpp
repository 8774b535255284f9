#include "emu/os/share_locks.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "emu/os/posix_error.h"
#include "rassrd/platform/os_errors.h"

namespace emu {
namespace {

// Far beyond any file an OS/2 program can write (its positions are 32-bit).
constexpr off_t kShareBase = 0x7FFFFFFF00000000;

// The order puts side by side the bytes one open usually tests (another's denial of
// reading, another's writing) and the ones it takes (its reading, its denial of writing),
// so the common read-only, deny-write open tests and takes with one call each.
enum ShareByte : off_t { kHasRead = 0, kDeniesWrite = 1, kDeniesRead = 2, kHasWrite = 3 };
constexpr int kShareBytes = 4;

struct flock LockOf(short type, off_t first, off_t count) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + first;
  fl.l_len = count;
  return fl;
}

// Calls each(first, count) for every run of adjacent bytes set in wanted.
template <typename Each>
ApiRet ForEachRun(const bool (&wanted)[kShareBytes], Each each) {
  for (int b = 0; b < kShareBytes;) {
    if (!wanted[b]) {
      ++b;
      continue;
    }
    int end = b;
    while (end < kShareBytes && wanted[end]) ++end;
    if (ApiRet rc = each(b, end - b)) return rc;
    b = end;
  }
  return kNoError;
}

ApiRet FindConflict(int fd, const ShareMode& mode) {
  bool tested[kShareBytes] = {};
  tested[kDeniesRead] = mode.read;
  tested[kDeniesWrite] = mode.write;
  tested[kHasRead] = mode.denyRead;
  tested[kHasWrite] = mode.denyWrite;
  // A write lock that could not be had over the run names another open's byte in it.
  return ForEachRun(tested, [fd](off_t first, off_t count) -> ApiRet {
    struct flock fl = LockOf(F_WRLCK, first, count);
    if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return PosixError(errno);
    return fl.l_type != F_UNLCK ? kErrorSharingViolation : kNoError;
  });
}

ApiRet TakeLocks(int fd, const ShareMode& mode) {
  bool taken[kShareBytes] = {};
  taken[kHasRead] = mode.read;
  taken[kHasWrite] = mode.write;
  taken[kDeniesRead] = mode.denyRead;
  taken[kDeniesWrite] = mode.denyWrite;
  return ForEachRun(taken, [fd](off_t first, off_t count) -> ApiRet {
    struct flock fl = LockOf(F_RDLCK, first, count);
    return fcntl(fd, F_OFD_SETLK, &fl) != 0 ? PosixError(errno) : kNoError;
  });
}

// Holds the file's gate for its lifetime.
class Gate {
 public:
  explicit Gate(int fd) : fd_(fd) {
    int rc;
    do {
      rc = flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    error_ = rc == 0 ? kNoError : PosixError(errno);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate() {
    if (error_ == kNoError) flock(fd_, LOCK_UN);
  }
  ApiRet error() const { return error_; }

 private:
  int fd_;
  ApiRet error_;
};

}  // namespace

ApiRet ShareAcquire(int fd, const ShareMode& mode) {
  Gate gate(fd);
  if (gate.error()) return gate.error();
  if (ApiRet rc = FindConflict(fd, mode)) return rc;
  return TakeLocks(fd, mode);
}

ApiRet ShareCheckThen(int fd, const ShareMode& mode, const std::function<ApiRet()>& action) {
  Gate gate(fd);
  if (gate.error()) return gate.error();
  if (ApiRet rc = FindConflict(fd, mode)) return rc;
  return action();
}

}  // namespace emu
