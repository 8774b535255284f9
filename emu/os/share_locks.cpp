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

enum ShareByte : off_t { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

struct flock LockOf(short type, ShareByte byte) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kShareBase + byte;
  fl.l_len = 1;
  return fl;
}

// Whether another open holds the byte; an error code when the host cannot tell.
ApiRet HeldByOther(int fd, ShareByte byte, bool* held) {
  struct flock fl = LockOf(F_WRLCK, byte);
  if (fcntl(fd, F_OFD_GETLK, &fl) != 0) return PosixError(errno);
  *held = fl.l_type != F_UNLCK;
  return kNoError;
}

ApiRet FindConflict(int fd, const ShareMode& mode) {
  const struct {
    bool asked;
    ShareByte against;
  } tests[] = {{mode.read, kDeniesRead},
               {mode.write, kDeniesWrite},
               {mode.denyRead, kHasRead},
               {mode.denyWrite, kHasWrite}};
  for (const auto& t : tests) {
    if (!t.asked) continue;
    bool held = false;
    if (ApiRet rc = HeldByOther(fd, t.against, &held)) return rc;
    if (held) return kErrorSharingViolation;
  }
  return kNoError;
}

ApiRet TakeLocks(int fd, const ShareMode& mode) {
  const struct {
    bool wanted;
    ShareByte byte;
  } locks[] = {{mode.read, kHasRead},
               {mode.write, kHasWrite},
               {mode.denyRead, kDeniesRead},
               {mode.denyWrite, kDeniesWrite}};
  for (const auto& l : locks) {
    if (!l.wanted) continue;
    struct flock fl = LockOf(F_RDLCK, l.byte);
    if (fcntl(fd, F_OFD_SETLK, &fl) != 0) return PosixError(errno);
  }
  return kNoError;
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
