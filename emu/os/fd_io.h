// Whole reads and writes of a host descriptor: every loop that must not stop at a short
// transfer or a signal goes through these.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace emu {

// Writes all size bytes at the descriptor's position (or, with at >= 0, from offset at on
// without moving it), going on after short writes and EINTR. false with errno set when a write
// fails; a write that takes nothing sets ENOSPC.
bool WriteAll(int fd, const void* data, std::size_t size, off_t at = -1);
inline bool WriteAll(int fd, std::string_view bytes, off_t at = -1) {
  return WriteAll(fd, bytes.data(), bytes.size(), at);
}

// Appends what is left of the descriptor, up to its end, to out, going on after EINTR; stops
// early once out holds more than most bytes, so a caller with a limit tells a file over it
// without reading all of it. false with errno set when a read fails; out then holds what was
// read before.
bool ReadAll(int fd, std::string* out, std::size_t most = SIZE_MAX);

}  // namespace emu
