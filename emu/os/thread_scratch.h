// The station's side of the per-thread scratch area (rassrd/platform/memory.h): a thread
// that hands work to the module takes its area first, so a lack of memory is met before the
// module is called rather than inside it.
#pragma once

namespace emu {

// Takes this thread's scratch area if it has none yet. False when no private tile is left;
// the thread may try again later.
bool ThreadScratchReady();

}  // namespace emu
