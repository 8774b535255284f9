// OsQueryCurrentDisk, OsSetDefaultDisk, OsQueryCurrentDir and OsSetCurrentDir. The fault
// point for the current drive and directory covers the three calls that can fail on OS/2;
// querying the current disk cannot.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "emu/os/drives.h"
#include "emu/os/faults.h"
#include "emu/os/path_resolve.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_files.h"

namespace {

constexpr u32 kDriveCount = 26;
constexpr size_t kDrivePrefix = 3;  // "C:\"

// The letter of disk number n (1 = A); 0 when n is no disk number.
char DiskLetter(u32 n) { return (n >= 1 && n <= kDriveCount) ? static_cast<char>('A' + n - 1) : 0; }

}  // namespace

ApiRet OsQueryCurrentDisk(u32* disk, u32* map) {
  *disk = static_cast<u32>(emu::DriveCurrent() - 'A' + 1);
  *map = emu::DriveMap();
  return kNoError;
}

ApiRet OsSetDefaultDisk(u32 disk) {
  if (ApiRet rc = FaultCheck(FaultOp::CurrentDir)) return rc;
  const char letter = DiskLetter(disk);
  return (letter != 0 && emu::DriveSetCurrent(letter)) ? kNoError : kErrorInvalidDrive;
}

ApiRet OsQueryCurrentDir(u32 disk, char* buf, u32* len) {
  if (ApiRet rc = FaultCheck(FaultOp::CurrentDir)) return rc;
  const char letter = disk == 0 ? emu::DriveCurrent() : DiskLetter(disk);
  std::string root;
  std::string dir;
  if (letter == 0 || !emu::DriveState(letter, &root, &dir)) return kErrorInvalidDrive;
  const u32 needed = static_cast<u32>(dir.size() + 1);
  if (*len < needed) {
    *len = needed;
    return kErrorBufferOverflow;
  }
  std::memcpy(buf, dir.c_str(), needed);
  return kNoError;
}

ApiRet OsSetCurrentDir(const char* path) {
  if (ApiRet rc = FaultCheck(FaultOp::CurrentDir)) return rc;
  emu::ResolvedPath resolved;
  const ApiRet rc = emu::ResolvePath(path, 0, &resolved);
  if (rc == kErrorFileNotFound) return kErrorPathNotFound;
  if (rc) return rc;
  if (!S_ISDIR(resolved.mode)) return kErrorPathNotFound;
  // "C:\NIR\LOGS" is kept as "NIR\LOGS", with the names as they are on disk.
  const std::string dir = resolved.os2.substr(kDrivePrefix);
  return emu::DriveSetDir(resolved.drive, dir) ? kNoError : kErrorInvalidDrive;
}
