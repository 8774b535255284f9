#include "emu/os/sync_steps.h"

#include <signal.h>
#include <time.h>

#include <array>
#include <atomic>

#include "emu/os/name_table.h"

namespace emu {
namespace {

constexpr auto kSteps = static_cast<unsigned>(SyncStep::kCount);
constexpr std::array<std::string_view, kSteps> kNames = {
    "clear_begin", "clear_end", "wait_begin", "wait_sleeping",
    "wait_woken",  "set_begin", "set_end"};

constexpr unsigned kNone = ~0U;
std::atomic<unsigned> g_armed{kNone};
std::atomic<unsigned> g_delay_ms{0};

// SIGKILL after ms, from a kernel timer: no thread of this process has to run for it.
void KillAfter(unsigned ms) {
  sigevent ev{};
  ev.sigev_notify = SIGEV_SIGNAL;
  ev.sigev_signo = SIGKILL;
  timer_t timer;
  itimerspec when{};
  when.it_value.tv_sec = ms / 1000;
  when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  if (timer_create(CLOCK_MONOTONIC, &ev, &timer) != 0 ||
      timer_settime(timer, 0, &when, nullptr) != 0) {
    raise(SIGKILL);
  }
}

}  // namespace

std::string_view SyncStepName(SyncStep step) { return kNames[static_cast<unsigned>(step)]; }

bool SyncStepFromName(std::string_view name, SyncStep* step) {
  return ValueOfName(kNames, name, step);
}

void SyncStepArm(SyncStep step, unsigned delay_ms) {
  g_delay_ms.store(delay_ms);
  g_armed.store(static_cast<unsigned>(step));
}

void SyncStepReached(SyncStep step) {
  if (g_armed.load(std::memory_order_relaxed) != static_cast<unsigned>(step)) return;
  g_armed.store(kNone);
  const unsigned ms = g_delay_ms.load();
  if (ms == 0) raise(SIGKILL);
  KillAfter(ms);
}

}  // namespace emu
