#include <gtest/gtest.h>

#include <cerrno>

#include "emu/os/posix_error.h"
#include "rassrd/platform/os_errors.h"

namespace {

TEST(FsPosixError, MapsEachErrnoToTheCodeAnOs2ProgramExpects) {
  const struct {
    int err;
    ApiRet code;
  } cases[] = {
      {0, kNoError},
      {ENOENT, kErrorFileNotFound},
      {ENOEXEC, kErrorBadExeFormat},
      {ENOTDIR, kErrorPathNotFound},  // a folder on the way is a file
      {ELOOP, kErrorPathNotFound},    // links that go round in circles
      {EACCES, kErrorAccessDenied},
      {EPERM, kErrorAccessDenied},
      {EISDIR, kErrorAccessDenied},  // a folder opened as a file
      {EROFS, kErrorAccessDenied},
      {ENOTEMPTY, kErrorAccessDenied},
      {EEXIST, kErrorFileExists},
      {ENOSPC, kErrorDiskFull},
      {EDQUOT, kErrorDiskFull},
      {EFBIG, kErrorDiskFull},
      {EMFILE, kErrorTooManyOpenFiles},
      {ENFILE, kErrorTooManyOpenFiles},
      {EBADF, kErrorInvalidHandle},
      {ENAMETOOLONG, kErrorFilenameExcedRange},
      {EINVAL, kErrorInvalidParameter},
      {EOVERFLOW, kErrorInvalidParameter},
      {ENOMEM, kErrorNotEnoughMemory},
      {EWOULDBLOCK, kErrorSharingViolation},  // a lock held by another open
      {ETXTBSY, kErrorSharingViolation},
      {EBUSY, kErrorSharingViolation},
      {ENOSYS, kErrorNotSupported},
      {EOPNOTSUPP, kErrorNotSupported},
      {EIO, kErrorGenFailure},    // the device failed
      {EXDEV, kErrorGenFailure},  // anything without a closer match
  };
  for (const auto& c : cases) {
    EXPECT_EQ(emu::PosixError(c.err), c.code) << "errno " << c.err;
  }
}

}  // namespace
