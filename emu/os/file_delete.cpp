// OsDelete. As on OS/2, a file that any handle holds open cannot be deleted (checked through
// the sharing locks, with the gate held until the name is gone), nor a read-only file or a
// folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "emu/os/faults.h"
#include "emu/os/path_resolve.h"
#include "emu/os/posix_error.h"
#include "emu/os/share_locks.h"
#include "emu/os/unique_fd.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"

namespace {

ApiRet Unlink(const std::string& host) {
  return unlink(host.c_str()) == 0 ? kNoError : emu::PosixError(errno);
}

}  // namespace

ApiRet OsDelete(const char* name) {
  if (ApiRet rc = FaultCheck(FaultOp::Delete)) return rc;
  emu::ResolvedPath path;
  if (ApiRet rc = emu::ResolvePath(name, 0, &path)) return rc;
  struct stat st;
  if (stat(path.host.c_str(), &st) != 0) return emu::PosixError(errno);
  if (S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) == 0) return kErrorAccessDenied;
  // Every open has read or write access, so denying both conflicts with any open at all.
  emu::UniqueFd fd(open(path.host.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.valid()) return emu::PosixError(errno);
  return emu::ShareCheckThen(fd.get(), emu::ShareMode{false, false, true, true},
                             [&] { return Unlink(path.host); });
}
