// OsOpen and OsClose.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "emu/os/drives.h"
#include "emu/os/faults.h"
#include "emu/os/file_blocks.h"
#include "emu/os/file_handles.h"
#include "emu/os/file_modes.h"
#include "emu/os/path_resolve.h"
#include "emu/os/posix_error.h"
#include "emu/os/share_locks.h"
#include "emu/os/station_programs.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"

namespace {

constexpr u32 kExistingMask = 0x000F;
constexpr u32 kNewMask = 0x00F0;
constexpr u32 kAccessMask = 0x0007;
constexpr u32 kShareMask = 0x0070;
constexpr u32 kLocalityMask = 0x0700;
// Open mode bits accepted beyond access, sharing and locality: no inheritance (descriptors
// are close-on-exec anyway), no cache and fail on error (hints the host has no use for), and
// write-through, which asks each write to reach the disk.
constexpr u32 kModeNoInherit = 0x0080;
constexpr u32 kModeNoCache = 0x1000;
constexpr u32 kModeFailOnError = 0x2000;
constexpr u32 kModeWriteThrough = 0x4000;
// Opening a whole drive as one file.
constexpr u32 kModeDasd = 0x8000;
constexpr u32 kLocalityHighest = 0x0300;
constexpr u32 kAttrSettable = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchived;
constexpr mode_t kWriteBits = 0222;
constexpr mode_t kPermissionBits = 07777;
// Lookups of one open, when the file keeps appearing, vanishing or changing into a link.
constexpr int kOpenAttempts = 4;
// Not an OS/2 code: the entry changed into a link between the lookup and the open.
constexpr ApiRet kLookUpAgain = 0xFFFF;

struct OpenRequest {
  bool openExisting;
  bool replaceExisting;
  bool createNew;
  emu::ShareMode share;
  int extraFlags;
};

ApiRet ParseOpen(u32 openFlags, u32 openMode, u32 attr, OpenRequest* req) {
  const u32 existing = openFlags & kExistingMask;
  const u32 fresh = openFlags & kNewMask;
  if ((openFlags & ~(kExistingMask | kNewMask)) != 0 || existing > kOpenExistingReplace ||
      (fresh != kOpenNewFail && fresh != kOpenNewCreate)) {
    return kErrorInvalidParameter;
  }
  if (openMode & kModeDasd) return kErrorNotSupported;
  const u32 access = openMode & kAccessMask;
  if (access > kAccessReadWrite) return kErrorInvalidAccess;
  const u32 share = openMode & kShareMask;
  const u32 known = kAccessMask | kShareMask | kLocalityMask | kModeNoInherit | kModeNoCache |
                    kModeFailOnError | kModeWriteThrough;
  if ((openMode & ~known) != 0 || (openMode & kLocalityMask) > kLocalityHighest ||
      share < kShareDenyReadWrite || share > kShareDenyNone || (attr & ~kAttrSettable) != 0) {
    return kErrorInvalidParameter;
  }
  req->openExisting = existing != kOpenExistingFail;
  req->replaceExisting = existing == kOpenExistingReplace;
  req->createNew = fresh == kOpenNewCreate;
  req->share.read = access != kAccessWriteOnly;
  req->share.write = access != kAccessReadOnly;
  req->share.denyRead = share == kShareDenyReadWrite || share == kShareDenyRead;
  req->share.denyWrite = share == kShareDenyReadWrite || share == kShareDenyWrite;
  req->extraFlags = (openMode & kModeWriteThrough) ? O_DSYNC : 0;
  return kNoError;
}

// Opens an existing regular file as the request asks. The descriptor is opened for reading
// even for write-only access, because the sharing locks need it; OsRead still refuses such
// a handle. A file that is gone by now gives kErrorFileNotFound for the caller to retry as a
// new one; an entry that became a link since the lookup is looked up again.
ApiRet OpenExisting(const emu::ResolvedPath& path, const OpenRequest& req, emu::UniqueFd* fd,
                    u32* action) {
  if (!S_ISREG(path.mode)) return kErrorAccessDenied;
  if (!req.openExisting) return kErrorOpenFailed;
  const bool writes = req.share.write || req.replaceExisting;
  // Checked here rather than left to the host, which lets a privileged user write anyway.
  if (writes && (path.mode & S_IWUSR) == 0) return kErrorAccessDenied;
  const int access = writes ? O_RDWR : O_RDONLY;
  // O_NONBLOCK keeps a FIFO put in the file's place from holding the open.
  fd->reset(emu::OpenEntry(path, access | O_NONBLOCK | req.extraFlags).release());
  if (!fd->valid()) {
    if (errno == ELOOP) return kLookUpAgain;
    return errno == ENOENT ? kErrorFileNotFound : emu::PosixError(errno);
  }
  struct stat st;
  if (fstat(fd->get(), &st) != 0) return emu::PosixError(errno);
  if (!S_ISREG(st.st_mode) || (writes && (st.st_mode & S_IWUSR) == 0)) {
    fd->reset();
    return kErrorAccessDenied;
  }
  const int flags = fcntl(fd->get(), F_GETFL);
  if (flags < 0 || fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return emu::PosixError(errno);
  *action = req.replaceExisting ? kActionReplaced : kActionExisted;
  return kNoError;
}

ApiRet CreateNew(const emu::ResolvedPath& path, const OpenRequest& req, u32 attr, emu::UniqueFd* fd,
                 u32* action) {
  if (!req.createNew) return kErrorOpenFailed;
  const mode_t mode =
      (attr & kAttrReadOnly) ? (emu::kRequestFileMode & ~kWriteBits) : emu::kRequestFileMode;
  fd->reset(emu::OpenEntry(path, O_RDWR | O_CREAT | O_EXCL | req.extraFlags, mode).release());
  if (!fd->valid()) return errno == EEXIST ? kErrorFileExists : emu::PosixError(errno);
  if (fchmod(fd->get(), mode) != 0) return emu::PosixError(errno);
  *action = kActionCreated;
  return kNoError;
}

// A created or replaced file starts as size zero bytes, with their blocks taken as OS/2
// takes them for a new file's size: a disk without room for them fails the open (disk full)
// instead of a later write. Of its attributes only read-only has a host meaning.
ApiRet ApplyNewContents(int fd, u32 size, u32 attr, u32 action) {
  if (action == kActionReplaced && ftruncate(fd, 0) != 0) return emu::PosixError(errno);
  if (size > 0) {
    const int err = emu::AllocateBlocks(fd, static_cast<off_t>(size));
    if (err != 0) return emu::PosixError(err);
  }
  if (action == kActionReplaced && (attr & kAttrReadOnly)) {
    struct stat st;
    if (fstat(fd, &st) != 0 || fchmod(fd, st.st_mode & kPermissionBits & ~kWriteBits) != 0) {
      return emu::PosixError(errno);
    }
  }
  return kNoError;
}

// Looks the path up component by component and opens or creates what it names in the
// folder the lookup holds. The file may appear, vanish or be swapped for a link between the
// lookup and the open; a few more lookups settle it.
ApiRet OpenByLookup(const char* name, const OpenRequest& req, u32 attr, emu::UniqueFd* fd,
                    u32* act) {
  ApiRet rc = kNoError;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    emu::ResolvedPath path;
    if (ApiRet looked = emu::ResolvePath(name, emu::kResolveLastMayBeMissing, &path)) return looked;
    const bool writes = req.share.write || req.replaceExisting || (!path.exists && req.createNew);
    if (writes && (emu::IsStationProgram(path) || emu::DriveView(path.drive) != nullptr)) {
      return kErrorAccessDenied;
    }
    rc = path.exists ? OpenExisting(path, req, fd, act) : CreateNew(path, req, attr, fd, act);
    if (rc != kErrorFileNotFound && rc != kErrorFileExists && rc != kLookUpAgain) break;
  }
  if (rc == kLookUpAgain) rc = kErrorAccessDenied;
  if (rc == kErrorFileNotFound || rc == kErrorFileExists) rc = kErrorOpenFailed;
  return rc;
}

}  // namespace

ApiRet OsOpen(const char* name, HFile* h, u32* action, u32 size, u32 attr, u32 openFlags,
              u32 openMode) {
  if (ApiRet rc = FaultCheck(FaultOp::Open)) return rc;
  OpenRequest req;
  if (ApiRet rc = ParseOpen(openFlags, openMode, attr, &req)) return rc;
  auto file = std::make_shared<emu::OpenFile>();
  u32 act = kActionExisted;
  const bool plainRead = req.openExisting && !req.replaceExisting && !req.share.write;
  if (!plainRead || !emu::OpenExactFileForReading(name, req.extraFlags, &file->fd)) {
    if (ApiRet rc = OpenByLookup(name, req, attr, &file->fd, &act)) return rc;
  }

  if (ApiRet share = emu::ShareAcquire(file->fd.get(), req.share)) return share;
  if (act != kActionExisted) {
    if (ApiRet rcNew = ApplyNewContents(file->fd.get(), size, attr, act)) return rcNew;
  }
  file->canRead = req.share.read;
  file->canWrite = req.share.write;
  file->readAhead = !req.share.write && req.share.denyWrite;
  HFile handle = 0;
  if (ApiRet rcAdd = emu::FileHandleAdd(std::move(file), &handle)) return rcAdd;
  *h = handle;
  *action = act;
  return kNoError;
}

ApiRet OsClose(HFile h) {
  if (ApiRet rc = FaultCheck(FaultOp::Close)) return rc;
  return emu::FileHandleRemove(h) ? kNoError : kErrorInvalidHandle;
}
