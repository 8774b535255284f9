// OsCopy: the copy goes to a new file beside the target and is then renamed over it, so the
// target holds either a complete copy or what it held before.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "emu/os/drives.h"
#include "emu/os/faults.h"
#include "emu/os/fd_io.h"
#include "emu/os/file_modes.h"
#include "emu/os/path_resolve.h"
#include "emu/os/posix_error.h"
#include "emu/os/share_locks.h"
#include "emu/os/station_programs.h"
#include "emu/os/temporaries.h"
#include "emu/os/unique_fd.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"

namespace {

constexpr size_t kChunk = 1 << 20;
constexpr size_t kBuffer = 64 * 1024;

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
    if (!emu::WriteAll(out, buf.data(), static_cast<size_t>(n))) return errno;
  }
}

// Writes the copy to a temporary beside the target, in the folder the target's lookup holds,
// and renames it over the target's entry there. The copy is an ordinary file with the
// source's write time: a read-only source does not make a read-only copy, so a later copy can
// still replace it.
ApiRet WriteCopy(int source, const struct stat& st, const emu::ResolvedPath& target) {
  emu::Temporary out(target.dir.get(), {target.drive, target.dirFromRoot}, emu::kRequestFileMode);
  if (!out.valid()) return emu::PosixError(out.error());
  int err = 0;
  // A file system that shares extents between files (XFS, btrfs) makes the copy at once, and
  // a later write to either file gets blocks of its own. Anywhere else the bytes are copied.
  const bool cloned = st.st_size > 0 && ioctl(out.fd(), FICLONE, source) == 0;
  // Room for the whole copy taken at once, without changing the file's size (the source may
  // still change): the file system then allocates once instead of for every chunk, a fifth
  // less time for a large copy on ext4. A disk without that room fails the copy before any
  // of it is written; where the file system cannot say, the copy goes on as it would have.
  if (!cloned && st.st_size > 0 && fallocate(out.fd(), FALLOC_FL_KEEP_SIZE, 0, st.st_size) != 0 &&
      (errno == ENOSPC || errno == EDQUOT)) {
    err = errno;
  }
  if (err == 0 && !cloned) err = CopyContents(source, out.fd());
  if (err == 0) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (futimens(out.fd(), times) != 0) err = errno;
  }
  if (err == 0) err = out.Close();
  if (err == 0) err = out.RenameOver(target.entry);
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
  if (to.entry.empty() || emu::IsStationProgram(to) || emu::DriveView(to.drive) != nullptr) {
    return kErrorAccessDenied;
  }

  // The source is read under the sharing rules like any open that reads and denies nothing.
  if (!S_ISREG(from.mode)) return kErrorAccessDenied;
  emu::UniqueFd in = emu::OpenEntry(from, O_RDONLY | O_NONBLOCK);
  if (!in.valid()) return errno == ELOOP ? kErrorAccessDenied : emu::PosixError(errno);
  struct stat st;
  if (fstat(in.get(), &st) != 0) return emu::PosixError(errno);
  if (!S_ISREG(st.st_mode)) return kErrorAccessDenied;
  if (ApiRet rc = emu::ShareAcquire(in.get(), emu::ShareMode{true, false, false, false})) {
    return rc;
  }

  if (!to.exists) return WriteCopy(in.get(), st, to);
  if (!S_ISREG(to.mode) || (option & kCopyReplace) == 0 || (to.mode & S_IWUSR) == 0) {
    return kErrorAccessDenied;
  }
  // Replacing the target writes it: no open of it may deny writers.
  emu::UniqueFd current = emu::OpenEntry(to, O_RDONLY | O_NONBLOCK);
  if (!current.valid()) return errno == ELOOP ? kErrorAccessDenied : emu::PosixError(errno);
  return emu::ShareCheckThen(current.get(), emu::ShareMode{false, true, false, false},
                             [&] { return WriteCopy(in.get(), st, to); });
}
