// The modes of the files the station's requests make on its drives, set as they stand
// whatever the umask: what a request creates (a transfer file, a saved list, an audit file,
// a copy) is for the host's user alone, as the drives are; it leaves the station only
// through requests. A file created read-only loses its write bit.
#pragma once

#include <sys/types.h>

namespace emu {

constexpr mode_t kRequestFileMode = 0600;

}  // namespace emu
