// Where the RAS list service keeps the station's lists, and their reads and changes under
// the lock that holds across every process of the station.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "emu/os/temporaries.h"
#include "emu/suite/ras_lists.h"

namespace emu {

// A service return code and the value for block offset 4.
struct RasOutcome {
  u16 rc = 0;
  u32 detail = 0;
};

// The file of a list in the open station's folder, and its name there.
std::string RasStorePath(bool states);
std::string RasStoreFile(bool states);

// Reads a list; a missing file is an empty list.
RasOutcome RasStoreRead(bool states, RasList* out);

// Reads a list, lets change alter it and, when change succeeds and sets *changed, writes it
// back: to a new file, flushed, that then replaces the old one. The lock is held from the
// read to the replacement.
RasOutcome RasStoreUpdate(bool states,
                          const std::function<RasOutcome(RasList&, bool* changed)>& change);

// Writes bytes to the file name in folder dir (which place names) atomically: a temporary
// file next to it, flushed, then renamed over it (replace) or linked to it (no replace:
// kRasFileExists when it exists by then), with the given mode whatever the umask.
RasOutcome RasWriteFile(int dir, const TemporaryPlace& place, const std::string& name,
                        const std::string& bytes, bool replace, mode_t mode);

}  // namespace emu
