// Translation of OS/2 paths to host paths, the stage every file operation starts with.
//
// The path is checked for characters OS/2 does not allow in names, its drive is split off,
// relative ("A\B", "C:A") and rooted ("\A") forms are completed with the process's current
// drive and that drive's current directory, '.' and '..' are applied without ever climbing
// above the drive's root, and each component is then looked up on the host: the exact name
// first, then a scan of the folder ignoring ASCII case. Symbolic links are followed, but what
// the path leads to must lie inside the drive's folder; anything outside is refused with
// kErrorAccessDenied.
#pragma once

#include <string>

#include "emu/os/unique_fd.h"
#include "rassrd/platform/types.h"

namespace emu {

// The last component need not exist (to create it); its name is kept as given.
constexpr unsigned kResolveLastMayBeMissing = 0x1;
// The last component is a find pattern ('*' and '?' allowed) and is not looked up; the rest
// must name an existing folder.
constexpr unsigned kResolvePattern = 0x2;

struct ResolvedPath {
  char drive = 0;       // upper-case drive letter
  std::string host;     // host path of what the path names; with kResolvePattern, its folder
  std::string os2;      // the same in canonical OS/2 form: "C:\NIR\PUX.DAT", "C:\" for a root
  std::string name;     // last component: as on disk, as given when missing, or the pattern;
                        // empty for a drive's root
  std::string root;     // the real host path of the drive's folder where the lookup needed
                        // it (a pattern, a drive's root, a path that met a link); else empty
  bool exists = false;  // whether host exists (with kResolvePattern: always)
  // The host's file mode as the lookup saw it, when it named no link; else 0 (not known).
  unsigned mode = 0;
};

// Resolves os2path. Fails, leaving *out untouched, with kErrorInvalidName (a character OS/2
// does not allow, a wildcard outside a pattern's last component, an empty path),
// kErrorInvalidDrive (a drive that is not defined), kErrorFilenameExcedRange (the full path
// or one component too long), kErrorFileNotFound (the last component missing),
// kErrorPathNotFound (a folder on the way missing or not a folder), kErrorAccessDenied (the
// path leads outside the drive), or the code of a host failure.
ApiRet ResolvePath(const char* os2path, unsigned flags, ResolvedPath* out);

// Opens the regular file os2path names for reading, without a lookup of each component,
// when it can: when every name is exact and no symbolic link lies anywhere on its host path,
// openat2(2) alone settles what the lookup would (the file is inside the drive and exists as
// named). flags adds O_DSYNC and the like. False, with nothing open, wherever that does not
// hold or cannot be told (a name in another case, a link, a folder, a syntax error, a kernel
// without openat2): ResolvePath then decides, as for any other path.
bool OpenExactFileForReading(const char* os2path, int flags, UniqueFd* fd);

// True when host, a path that exists, really lies inside the real folder root.
bool InsideRoot(const std::string& host, const std::string& root);

// Whether a host name can be shown to OS/2 programs as it is: not empty, at most 255 bytes,
// no control characters, no separators, no wildcards and nothing else OS/2 forbids in names.
bool IsOs2Name(const std::string& name);

// ASCII case-insensitive equality, as OS/2 compares names.
bool SameNameIgnoringCase(const std::string& a, const std::string& b);

}  // namespace emu
