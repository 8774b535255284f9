// OsDelete. As on OS/2, a file that any handle holds open cannot be deleted (checked through
// the sharing locks, with the gate held until the name is gone), nor a read-only file or a
// folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "emu/os/drives.h"
#include "emu/os/faults.h"
#include "emu/os/path_resolve.h"
#include "emu/os/posix_error.h"
#include "emu/os/share_locks.h"
#include "emu/os/unique_fd.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"

ApiRet OsDelete(const char* name) {
  if (ApiRet rc = FaultCheck(FaultOp::Delete)) return rc;
  // A link is deleted itself, not what it leads to, which must still be a file of the drive
  // that could be deleted.
  emu::ResolvedPath path;
  if (ApiRet rc = emu::ResolvePath(name, emu::kResolveLastLinkItself, &path)) return rc;
  if (path.entry.empty() || !S_ISREG(path.mode) || (path.mode & S_IWUSR) == 0 ||
      emu::DriveView(path.drive) != nullptr) {
    return kErrorAccessDenied;
  }
  emu::ResolvedPath target;
  if (path.entryIsLink) {
    if (ApiRet rc = emu::ResolvePath(name, 0, &target)) return rc;
  }
  // Every open has read or write access, so denying both conflicts with any open at all.
  emu::UniqueFd fd = emu::OpenEntry(path.entryIsLink ? target : path, O_RDONLY | O_NONBLOCK);
  if (!fd.valid()) return errno == ELOOP ? kErrorAccessDenied : emu::PosixError(errno);
  return emu::ShareCheckThen(fd.get(), emu::ShareMode{false, false, true, true}, [&] {
    return unlinkat(path.dir.get(), path.entry.c_str(), 0) == 0 ? kNoError : emu::PosixError(errno);
  });
}
