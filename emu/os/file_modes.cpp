#include "emu/os/file_modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace emu {

int OpenCreating(const std::string& path, int flags, mode_t mode) {
  const int plain = flags & ~(O_CREAT | O_EXCL);
  for (;;) {
    const int fd = open(path.c_str(), plain | O_CREAT | O_EXCL, mode);
    if (fd >= 0) {
      if (fchmod(fd, mode) == 0) return fd;
      const int err = errno;
      close(fd);
      errno = err;
      return -1;
    }
    if (errno != EEXIST || (flags & O_EXCL) != 0) return -1;
    const int existing = open(path.c_str(), plain);
    if (existing >= 0 || errno != ENOENT) return existing;
  }
}

bool MakeFolderWithMode(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0) return chmod(path.c_str(), mode) == 0;
  if (errno != EEXIST) return false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

}  // namespace emu
