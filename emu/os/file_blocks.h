// Taking a file's disk blocks ahead of its use, so a full disk shows as an error at that
// point rather than later (a shared mapping's page without a block raises SIGBUS).
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>

namespace emu {

// Gives the file its blocks for bytes [0, size), growing it to size when it is shorter. An
// errno value (ENOSPC on a full disk), or 0.
inline int AllocateBlocks(int fd, off_t size) {
  int err;
  do {
    err = posix_fallocate(fd, 0, size);
  } while (err == EINTR);
  return err;
}

}  // namespace emu
