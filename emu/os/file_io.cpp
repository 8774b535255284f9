// OsRead, OsWrite and OsSetFilePtr on the handles of the process's file table.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <limits>

#include "emu/os/faults.h"
#include "emu/os/file_handles.h"
#include "emu/os/posix_error.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"

ApiRet OsRead(HFile h, void* buf, u32 len, u32* actual) {
  if (ApiRet rc = FaultCheck(FaultOp::Read)) return rc;
  const auto file = emu::FileHandleGet(h);
  if (!file) return kErrorInvalidHandle;
  if (!file->canRead) return kErrorAccessDenied;
  auto* p = static_cast<char*>(buf);
  u32 done = 0;
  while (done < len) {
    const ssize_t n = read(file->fd.get(), p + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *actual = 0;
      return emu::PosixError(errno);
    }
    if (n == 0) break;
    done += static_cast<u32>(n);
  }
  *actual = done;
  return kNoError;
}

// Each call goes straight to write(2): there is no buffer to lose. A write that stops part
// way (a full disk) succeeds with the count that reached the file, as OS/2 reports it; the
// next write then fails with the reason.
ApiRet OsWrite(HFile h, const void* buf, u32 len, u32* actual) {
  if (ApiRet rc = FaultCheck(FaultOp::Write)) return rc;
  const auto file = emu::FileHandleGet(h);
  if (!file) return kErrorInvalidHandle;
  if (!file->canWrite) return kErrorAccessDenied;
  const auto* p = static_cast<const char*>(buf);
  u32 done = 0;
  while (done < len) {
    const ssize_t n = write(file->fd.get(), p + done, len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && done == 0) {
      *actual = 0;
      return emu::PosixError(errno);
    }
    if (n <= 0) break;
    done += static_cast<u32>(n);
  }
  *actual = done;
  return kNoError;
}

ApiRet OsSetFilePtr(HFile h, i32 distance, u32 origin, u32* newPos) {
  if (ApiRet rc = FaultCheck(FaultOp::Seek)) return rc;
  const auto file = emu::FileHandleGet(h);
  if (!file) return kErrorInvalidHandle;
  const int fd = file->fd.get();
  std::int64_t base = 0;
  if (origin == kFileCurrent) {
    const off_t here = lseek(fd, 0, SEEK_CUR);
    if (here < 0) return emu::PosixError(errno);
    base = here;
  } else if (origin == kFileEnd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return emu::PosixError(errno);
    base = st.st_size;
  } else if (origin != kFileBegin) {
    return kErrorInvalidFunction;
  }
  const std::int64_t target = base + distance;
  if (target < 0) return kErrorNegativeSeek;
  if (target > std::numeric_limits<u32>::max()) return kErrorInvalidParameter;
  if (lseek(fd, static_cast<off_t>(target), SEEK_SET) < 0) return emu::PosixError(errno);
  *newPos = static_cast<u32>(target);
  return kNoError;
}
