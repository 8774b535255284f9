// Reaping the children that nobody waits for, so none is left behind as a zombie.
#pragma once

#include <sys/types.h>

namespace emu {

// Waits for child pid to end on a detached thread of its own (or, when no thread can be
// made, at once), collecting its exit status. Only that child is waited for, so other waits
// of the process (pclose, waitpid of a given child) still find theirs.
void ReapChild(pid_t pid);

// Waits for child pid to end and gives its wait status; false when it cannot be waited for
// (it is not a child of this process, or children are reaped by the system).
bool WaitChild(pid_t pid, int* status);

}  // namespace emu
