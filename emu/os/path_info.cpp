// OsQueryPathInfo.
#include <sys/stat.h>

#include <cerrno>

#include "emu/os/faults.h"
#include "emu/os/file_info.h"
#include "emu/os/path_resolve.h"
#include "emu/os/posix_error.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"

ApiRet OsQueryPathInfo(const char* path, u32 level, void* buf, u32 len) {
  if (ApiRet rc = FaultCheck(FaultOp::PathInfo)) return rc;
  if (level != kInfoStandard) return kErrorInvalidLevel;
  if (len < kFileStatusSize) return kErrorBufferOverflow;
  emu::ResolvedPath resolved;
  if (ApiRet rc = emu::ResolvePath(path, 0, &resolved)) return rc;
  struct stat st;
  if (emu::StatEntry(resolved, &st) != 0) return emu::PosixError(errno);
  emu::WriteFileStatus(st, static_cast<u8*>(buf));
  return kNoError;
}
