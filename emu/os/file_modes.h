// Modes set as they stand, whatever the umask. The files the station's requests make on its
// drives (a transfer file, a saved list, an audit file, a copy) are for the host's user
// alone, as the drives are; they leave the station only through requests. A file created
// read-only loses its write bit.
#pragma once

#include <sys/types.h>

#include <string>

namespace emu {

constexpr mode_t kRequestFileMode = 0600;

// Opens path with flags (O_CREAT implied); a file it creates gets exactly mode. -1 with
// errno when it cannot.
int OpenCreating(const std::string& path, int flags, mode_t mode);

// Makes folder path with exactly mode when it is missing. False with errno when it is
// missing still or no folder.
bool MakeFolderWithMode(const std::string& path, mode_t mode);

}  // namespace emu
