// This process's accesses to each shared memory object (OsGetNamedSharedMem gives one,
// OsFreeMem takes one back; a free with none left is refused). A request takes its access
// and gives it back in one thread, so a thread counts the accesses it took itself in slots of
// its own, with plain stores; the common count holds the rest, and a free finds none in its
// own slots only when another thread took the access or the thread took too many kinds.
//
// The total (common count and every thread's slots) is exact for any order of calls that
// the callers themselves order; only two frees of one access racing each other may both
// succeed, where one of them should be refused.
#pragma once

#include <cstddef>
#include <cstdint>

namespace emu {

// Counts one access to the object at shared tile `tile`, in station open `generation`.
void AccessTaken(std::size_t tile, std::uint64_t generation);
// Takes one access back; false, taking nothing, when the process holds none.
bool AccessGiven(std::size_t tile, std::uint64_t generation);
// The accesses the process holds.
unsigned AccessCount(std::size_t tile, std::uint64_t generation);
// Forgets every access of the common count (the station was closed); what the threads' slots
// counted in that open counts no more once the generation has moved on.
void AccessForgetAll();

}  // namespace emu
