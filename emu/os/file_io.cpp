// OsRead, OsWrite and OsSetFilePtr on the handles of the process's file table.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>

#include "emu/os/faults.h"
#include "emu/os/file_handles.h"
#include "emu/os/posix_error.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"

namespace {

// What one read from the host fetches for the small reads of a read-ahead handle, and the
// smallest read that goes to the host as it is.
constexpr std::size_t kReadAheadSize = 64 * 1024;
constexpr std::size_t kSmallReadLimit = 4096;

// Reads until len bytes are in or the file ends, as OS/2 reads do; at the descriptor's
// position, or with at >= 0 from there without moving it.
ApiRet ReadFull(int fd, char* p, u32 len, u32* actual, std::int64_t at = -1) {
  u32 done = 0;
  while (done < len) {
    const ssize_t n = at < 0 ? read(fd, p + done, len - done)
                             : pread(fd, p + done, len - done, static_cast<off_t>(at + done));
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

// Hands out what the block read ahead holds first; what is left of a read that is not small
// goes straight into the caller's buffer.
ApiRet ReadAhead(emu::OpenFile& file, char* p, u32 len, u32* actual) {
  std::lock_guard<std::mutex> g(file.aheadLock);
  u32 done = 0;
  while (done < len) {
    if (file.aheadPos == file.ahead.size()) {
      file.ahead.clear();
      file.aheadPos = 0;
      if (len - done >= kSmallReadLimit) {
        u32 got = 0;
        const ApiRet rc = ReadFull(file.fd.get(), p + done, len - done, &got, file.seekTo);
        if (rc == kNoError && file.seekTo >= 0) file.seekTo += got;
        *actual = rc == kNoError ? done + got : 0;
        return rc;
      }
      if (file.seekTo >= 0) {
        if (lseek(file.fd.get(), static_cast<off_t>(file.seekTo), SEEK_SET) < 0) {
          *actual = 0;
          return emu::PosixError(errno);
        }
        file.seekTo = -1;
      }
      file.ahead.resize(kReadAheadSize);
      u32 got = 0;
      const ApiRet rc = ReadFull(file.fd.get(), file.ahead.data(), kReadAheadSize, &got);
      file.ahead.resize(rc == kNoError ? got : 0);
      if (rc != kNoError) {
        *actual = 0;
        return rc;
      }
      if (got == 0) break;
    }
    const std::size_t take = std::min<std::size_t>(len - done, file.ahead.size() - file.aheadPos);
    std::memcpy(p + done, file.ahead.data() + file.aheadPos, take);
    file.aheadPos += take;
    done += static_cast<u32>(take);
  }
  *actual = done;
  return kNoError;
}

}  // namespace

ApiRet OsRead(HFile h, void* buf, u32 len, u32* actual) {
  if (ApiRet rc = FaultCheck(FaultOp::Read)) return rc;
  const auto file = emu::FileHandleGet(h);
  if (!file) return kErrorInvalidHandle;
  if (!file->canRead) return kErrorAccessDenied;
  if (file->readAhead) return ReadAhead(*file, static_cast<char*>(buf), len, actual);
  return ReadFull(file->fd.get(), static_cast<char*>(buf), len, actual);
}

// Each call goes straight to write(2): there is no buffer to lose. A write that stops part
// way (a full disk: the host writes what fits, then refuses the rest) fails with the reason,
// and the count that reached the file.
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
    if (n < 0) {
      *actual = done;
      return emu::PosixError(errno);
    }
    if (n == 0) {
      *actual = done;
      return kErrorDiskFull;
    }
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
  // The position the caller knows lies behind what was read ahead and not handed out yet.
  std::unique_lock<std::mutex> ahead(file->aheadLock, std::defer_lock);
  if (file->readAhead) ahead.lock();
  std::int64_t base = 0;
  if (origin == kFileCurrent && file->seekTo >= 0) {
    base = file->seekTo;
  } else if (origin == kFileCurrent) {
    const off_t here = lseek(fd, 0, SEEK_CUR);
    if (here < 0) return emu::PosixError(errno);
    base = here - static_cast<std::int64_t>(file->ahead.size() - file->aheadPos);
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
  if (file->readAhead) {
    file->seekTo = target;
  } else if (lseek(fd, static_cast<off_t>(target), SEEK_SET) < 0) {
    return emu::PosixError(errno);
  }
  file->ahead.clear();
  file->aheadPos = 0;
  *newPos = static_cast<u32>(target);
  return kNoError;
}
