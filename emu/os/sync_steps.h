// Steps of the 16-bit semaphore's protocol at which a test can have its own process killed,
// to show that a death at any of them leaves the semaphore working for every other process.
// Off unless a test arms it; the check is one relaxed atomic load.
#pragma once

#include <string_view>

namespace emu {

enum class SyncStep : unsigned {
  kClearBegin,    // a clear, before it has counted
  kClearEnd,      // a clear, once it has counted and woken the waiters
  kWaitBegin,     // a wait for a clear, before it has looked at the count
  kWaitSleeping,  // a wait, about to sleep in the kernel
  kWaitWoken,     // a wait, back from the kernel
  kSetBegin,      // the owner's set, before it is stored
  kSetEnd,        // the owner's set, once stored
  kCount
};

// Name of a step as tests write it ("clear_begin", "wait_sleeping", ...).
std::string_view SyncStepName(SyncStep step);
// The step with that name; false when there is none.
bool SyncStepFromName(std::string_view name, SyncStep* step);

// Arms step: the process that reaches it is killed with SIGKILL delay_ms later (0: at once),
// so with a delay it dies inside whatever the step leads into (the kernel's wait).
void SyncStepArm(SyncStep step, unsigned delay_ms);
// Called at each step of the protocol.
void SyncStepReached(SyncStep step);

}  // namespace emu
