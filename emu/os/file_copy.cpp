// OsCopy: the copy goes to a new file beside the target and is then renamed over it, so the
// target holds either a complete copy or what it held before.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "emu/os/faults.h"
#include "emu/os/path_resolve.h"
#include "emu/os/posix_error.h"
#include "emu/os/share_locks.h"
#include "emu/os/unique_fd.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr size_t kBuffer = 64 * 1024;
constexpr mode_t kNewFileMode = 0666;

// Copies the rest of in to out: copy_file_range where the host can, read and write where it
// cannot (another file system, an old kernel). Returns an errno value or 0.
int CopyContents(int in, int out) {
  bool fallback = false;
  while (!fallback) {
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return errno;
    fallback = true;
  }
  std::vector<char> buf(kBuffer);
  for (;;) {
    const ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      if (w == 0) return ENOSPC;
      done += w;
    }
  }
}

// Creates a new, uniquely named file in dir for the copy.
emu::UniqueFd CreateTemporary(const std::string& dir, std::string* path) {
  static std::atomic<unsigned> counter{0};
  for (;;) {
    *path = dir + "/.pux-copy." + std::to_string(getpid()) + "." + std::to_string(counter++);
    emu::UniqueFd fd(open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode));
    if (fd.valid() || errno != EEXIST) return fd;
  }
}

// Writes the copy beside target and renames it over target. The copy is an ordinary file
// with the source's write time: a read-only source does not make a read-only copy, so a
// later copy can still replace it.
ApiRet WriteCopy(int source, const struct stat& st, const std::string& target) {
  std::string temp;
  emu::UniqueFd out = CreateTemporary(target.substr(0, target.rfind('/')), &temp);
  if (!out.valid()) return emu::PosixError(errno);
  // Room for the whole copy taken at once, without changing the file's size (the source may
  // still change): the file system then allocates once instead of for every chunk, a fifth
  // less time for a large copy on ext4. A disk without that room fails the copy before any
  // of it is written; where the file system cannot say, the copy goes on as it would have.
  int err = 0;
  if (st.st_size > 0 && fallocate(out.get(), FALLOC_FL_KEEP_SIZE, 0, st.st_size) != 0 &&
      (errno == ENOSPC || errno == EDQUOT)) {
    err = errno;
  }
  if (err == 0) err = CopyContents(source, out.get());
  if (err == 0) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(out.get(), times) != 0) err = errno;
  }
  if (err == 0 && close(out.release()) != 0) err = errno;
  if (err == 0 && rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) unlink(temp.c_str());
  return emu::PosixError(err);
}

}  // namespace

ApiRet OsCopy(const char* source, const char* target, u32 option) {
  if (ApiRet rc = FaultCheck(FaultOp::Copy)) return rc;
  if ((option & ~kCopyReplace) != 0) return kErrorInvalidParameter;
  emu::ResolvedPath from;
  if (ApiRet rc = emu::ResolvePath(source, 0, &from)) return rc;
  emu::ResolvedPath to;
  if (ApiRet rc = emu::ResolvePath(target, emu::kResolveLastMayBeMissing, &to)) return rc;

  // The source is read under the sharing rules like any open that reads and denies nothing.
  emu::UniqueFd in(open(from.host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in.valid()) return emu::PosixError(errno);
  struct stat st;
  if (fstat(in.get(), &st) != 0) return emu::PosixError(errno);
  if (!S_ISREG(st.st_mode)) return kErrorAccessDenied;
  if (ApiRet rc = emu::ShareAcquire(in.get(), emu::ShareMode{true, false, false, false})) {
    return rc;
  }

  if (!to.exists) return WriteCopy(in.get(), st, to.host);
  struct stat old;
  if (stat(to.host.c_str(), &old) != 0) return emu::PosixError(errno);
  if (!S_ISREG(old.st_mode) || (option & kCopyReplace) == 0 || (old.st_mode & S_IWUSR) == 0) {
    return kErrorAccessDenied;
  }
  // Replacing the target writes it: no open of it may deny writers.
  emu::UniqueFd current(open(to.host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!current.valid()) return emu::PosixError(errno);
  return emu::ShareCheckThen(current.get(), emu::ShareMode{false, true, false, false},
                             [&] { return WriteCopy(in.get(), st, to.host); });
}
