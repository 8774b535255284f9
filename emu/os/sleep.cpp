// OsSleep, bounded by the station's max_sleep_ms.
#include <sched.h>
#include <time.h>

#include <atomic>
#include <cerrno>

#include "emu/os/sleep_cap.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_sleep.h"

namespace {

std::atomic<u32> g_sleep_cap{0};

}  // namespace

void emu::SetSleepCap(u32 ms) { g_sleep_cap.store(ms); }

ApiRet OsSleep(u32 ms) {
  const u32 cap = g_sleep_cap.load();
  if (cap != 0 && ms > cap) ms = cap;
  if (ms == 0) {
    sched_yield();
    return kNoError;
  }
  timespec want{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  timespec left{};
  // A signal handled meanwhile leaves the rest of the time to sleep.
  while (nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
  return kNoError;
}
