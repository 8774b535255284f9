#include "tests/module/station_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "emu/station/station.h"
#include "rassrd/platform/os_errors.h"
#include "rassrd/platform/os_sync.h"
#include "rassrd/platform/station_objects.h"

namespace test {

void StationInfoTest::CapMutexWaits(unsigned ms) {
  station().Reconfigure([ms](const std::string& text) {
    std::string t = text;
    const std::string key = "max_mutex_wait_ms = 0";
    t.replace(t.find(key), key.size(), "max_mutex_wait_ms = " + std::to_string(ms));
    return t;
  });
  emu::StationEnterHome();
}

doubles::Workstation Ws(unsigned i, bool active) {
  char a[32];
  char b[32];
  std::snprintf(a, sizeof a, "A%03u-abcdefghijklmnopqrs", i);
  std::snprintf(b, sizeof b, "B%03u-123456789", i);
  return {active, a, b};
}

std::vector<doubles::Workstation> Stations(unsigned n, const std::vector<bool>& active) {
  std::vector<doubles::Workstation> out;
  for (unsigned i = 0; i < n; ++i) out.push_back(Ws(i + 1, active[i % active.size()]));
  return out;
}

std::vector<std::string> Units(unsigned n) {
  std::vector<std::string> out;
  char id[16];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(id, sizeof id, "UNIT%08u", i + 1);
    out.emplace_back(id);
  }
  return out;
}

u32 NextMutexHandle() {
  HMtx h = 0;
  EXPECT_EQ(OsOpenMutexSem(kWorkstationMutexName, &h), kNoError);
  OsCloseMutexSem(h);
  return h;
}

bool WorkstationMutexFree() {
  bool free = false;
  std::thread([&free] {
    HMtx h = 0;
    if (OsOpenMutexSem(kWorkstationMutexName, &h) != kNoError) return;
    free = OsRequestMutexSem(h, 0) == kNoError;
    if (free) OsReleaseMutexSem(h);
    OsCloseMutexSem(h);
  }).join();
  return free;
}

MutexHolder::MutexHolder(unsigned hold_ms) {
  int ready[2];
  if (pipe(ready) != 0) {
    ADD_FAILURE() << "no pipe";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    close(ready[0]);
    HMtx h = 0;
    if (OsOpenMutexSem(kWorkstationMutexName, &h) != kNoError ||
        OsRequestMutexSem(h, kWaitForever) != kNoError)
      _exit(1);
    const char held = 1;
    if (write(ready[1], &held, 1) != 1) _exit(1);
    if (hold_ms == 0) _exit(0);
    usleep(hold_ms * 1000);
    OsReleaseMutexSem(h);
    _exit(0);
  }
  close(ready[1]);
  char held = 0;
  if (pid_ < 0 || read(ready[0], &held, 1) != 1)
    ADD_FAILURE() << "the holder did not take the mutex";
  close(ready[0]);
}

MutexHolder::~MutexHolder() {
  if (pid_ <= 0) return;
  int status = 0;
  waitpid(pid_, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the holder failed";
}

}  // namespace test
