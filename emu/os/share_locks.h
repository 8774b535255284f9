// OS/2 sharing rules between opens of one file, across threads and processes.
//
// Each open holds shared open-file-description locks (fcntl F_OFD_SETLK) on four bytes far
// beyond any data: "has read access", "has write access", "denies read", "denies write".
// An open takes an exclusive flock(2) on the file as its gate, tests with F_OFD_GETLK that no
// other open denies what it asks for and that none has what it denies, takes its own locks
// and releases the gate. The gate is a flock rather than a lock byte because an exclusive
// byte lock needs a descriptor open for writing, and read-only opens must pass the gate too;
// on local file systems flock and fcntl locks do not interact. The locks go when the last
// descriptor of the open is closed, so a process that dies releases its opens.
#pragma once

#include <functional>

#include "rassrd/platform/types.h"

namespace emu {

struct ShareMode {
  bool read = false;       // the open reads
  bool write = false;      // the open writes
  bool denyRead = false;   // others may not read
  bool denyWrite = false;  // others may not write
};

// Checks mode against every other open of the file fd refers to and records it for fd.
// fd must be open for reading (shared locks need it). kErrorSharingViolation on a conflict.
ApiRet ShareAcquire(int fd, const ShareMode& mode);

// Checks mode against every other open without recording anything, then, with no conflict,
// runs action while the gate is held, so no new open of the file slips in between.
// Returns kErrorSharingViolation or action's result.
ApiRet ShareCheckThen(int fd, const ShareMode& mode, const std::function<ApiRet()>& action);

}  // namespace emu
