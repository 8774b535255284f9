#include "emu/os/fd_io.h"

#include <errno.h>
#include <unistd.h>

namespace emu {

bool WriteAll(int fd, const void* data, std::size_t size, off_t at) {
  const auto* p = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = at < 0 ? ::write(fd, p + done, size - done)
                             : ::pwrite(fd, p + done, size - done, at + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, std::string* out, std::size_t most) {
  // Straight into out, so no other buffer holds what was read (a key file's text, say).
  constexpr std::size_t kChunk = 16384;
  while (out->size() <= most) {
    const std::size_t had = out->size();
    out->resize(had + kChunk);
    const ssize_t n = ::read(fd, out->data() + had, kChunk);
    const int err = errno;
    out->resize(had + (n > 0 ? static_cast<std::size_t>(n) : 0));
    errno = err;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
  }
  return true;
}

}  // namespace emu
