#include "emu/os/posix_error.h"

#include <cerrno>

#include "rassrd/platform/os_errors.h"

namespace emu {

ApiRet PosixError(int err) {
  switch (err) {
    case 0:
      return kNoError;
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
    case ELOOP:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ENOTEMPTY:
      return kErrorAccessDenied;
    case EEXIST:
      return kErrorFileExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrorDiskFull;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case EBADF:
      return kErrorInvalidHandle;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case EINVAL:
    case EOVERFLOW:
      return kErrorInvalidParameter;
    case ENOEXEC:
      return kErrorBadExeFormat;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    // A lock held by another open: what OS/2 reports for a conflicting open mode.
    case EWOULDBLOCK:
    case ETXTBSY:
    case EBUSY:
      return kErrorSharingViolation;
    case ENOSYS:
    case EOPNOTSUPP:
      return kErrorNotSupported;
    default:
      return kErrorGenFailure;
  }
}

}  // namespace emu
