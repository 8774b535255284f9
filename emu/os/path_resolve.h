// Translation of OS/2 paths to places on the host, the stage every file operation starts with.
//
// The path is checked for characters OS/2 does not allow in names, its drive is split off,
// relative ("A\B", "C:A") and rooted ("\A") forms are completed with the process's current
// drive and that drive's current directory, '.' and '..' are applied without ever climbing
// above the drive's root, names lose the dots and blanks they end in as on OS/2 ("T.XFR." is
// "T.XFR"; a name of dots and blanks alone is refused), and each component is then looked up on the
// host, one at a time on descriptors opened from the drive's folder: the exact name first, then a
// scan of the folder ignoring ASCII case. Symbolic links are followed by hand, but what they lead
// to must lie inside the drive's folder; anything outside is refused with kErrorAccessDenied and is
// never even looked at.
//
// The lookup ends with the folder that holds what the path names, held open, and the name
// of the entry in it. Operations act on that pair with *at() calls that never follow a link
// (OpenEntry and the like), so no path is ever looked up a second time after it was checked:
// a folder on the way that is swapped for a link meanwhile changes nothing.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "emu/os/unique_fd.h"
#include "rassrd/platform/types.h"

namespace emu {

// The last component need not exist (to create it); its name is kept as given.
constexpr unsigned kResolveLastMayBeMissing = 0x1;
// The last component is a find pattern ('*' and '?' allowed) and is not looked up; the rest
// must name an existing folder.
constexpr unsigned kResolvePattern = 0x2;
// A link as the last component is not followed: the entry is the link itself. What it leads
// to must still lie inside the drive.
constexpr unsigned kResolveLastLinkItself = 0x4;

struct ResolvedPath {
  char drive = 0;       // upper-case drive letter
  std::string host;     // host path of what the path names, as it was looked up (for messages
                        // and for programs that need a path); with kResolvePattern, its folder
  std::string os2;      // the same in canonical OS/2 form: "C:\NIR\PUX.DAT", "C:\" for a root
  std::string name;     // last component: as on disk, as given when missing, or the pattern;
                        // empty for a drive's root
  bool exists = false;  // whether the entry exists (with kResolvePattern: always)
  // The entry's host file mode when it exists (never a link's, unless kResolveLastLinkItself
  // kept one); else 0.
  mode_t mode = 0;
  // The folder that holds the entry, opened beneath the drive's folder (O_PATH), and the
  // entry's name in it: what a link as last component led to. For a drive's root the folder
  // is the drive's folder and entry is empty; with kResolvePattern, dir is the folder to list.
  UniqueFd dir;
  std::string entry;
  // With kResolveLastLinkItself: the entry is a link (mode is then what it leads to).
  bool entryIsLink = false;
  // The folder's path from the drive's folder through real folders only ("" at the root,
  // "NIR/DLL"), and the device and inode of the folder.
  std::string dirFromRoot;
  dev_t dirDev = 0;
  ino_t dirIno = 0;
};

// Resolves os2path. Fails, leaving *out untouched, with kErrorInvalidName (a character OS/2
// does not allow, a wildcard outside a pattern's last component, an empty path),
// kErrorInvalidDrive (a drive that is not defined), kErrorFilenameExcedRange (the full path
// or one component too long), kErrorFileNotFound (the last component missing),
// kErrorPathNotFound (a folder on the way missing or not a folder), kErrorAccessDenied (the
// path leads outside the drive), or the code of a host failure.
ApiRet ResolvePath(const char* os2path, unsigned flags, ResolvedPath* out);

// Opens the entry of a resolved path: openat(2) on its folder, never following a link, with
// O_CLOEXEC and O_NOCTTY added. An entry that became a link since the lookup fails (ELOOP).
UniqueFd OpenEntry(const ResolvedPath& path, int flags, mode_t mode = 0);

// lstat(2) of the entry as it is now.
int StatEntry(const ResolvedPath& path, struct stat* st);

// Opens the regular file os2path names for reading in one openat2(2) of its whole host path
// that refuses every symbolic link, without a lookup of each component, when it can: when
// every name is exact and no link lies anywhere on the host path (the station's own folders
// included), that alone settles what the lookup would (the file is inside the drive and
// exists as named). flags adds O_DSYNC and the like. False, with nothing open, wherever that
// does not hold or cannot be told (a name in another case, a link, a folder, a syntax error,
// a kernel without openat2): ResolvePath then decides, as for any other path.
bool OpenExactFileForReading(const char* os2path, int flags, UniqueFd* fd);

// Whether a host name can be shown to OS/2 programs as it is: not empty, at most 255 bytes,
// no control characters, no separators, no wildcards and nothing else OS/2 forbids in names.
bool IsOs2Name(const std::string& name);

// ASCII case-insensitive equality, as OS/2 compares names.
bool SameNameIgnoringCase(const std::string& a, const std::string& b);

}  // namespace emu
