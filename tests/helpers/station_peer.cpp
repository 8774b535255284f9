// Another process of a station, for tests that need one: opens the station named by its
// first argument and does one thing to its shared objects.
//
//   station_peer DIR addr NAME            prints the address of a memory object
//   station_peer DIR write NAME OFF BYTE  writes a byte into a memory object
//   station_peer DIR read NAME OFF        prints a byte of a memory object
//   station_peer DIR clear SEM            clears a 16-bit semaphore
//   station_peer DIR set SEM              sets a 16-bit semaphore, as its owner does
//   station_peer DIR count SEM            prints how many clears a 16-bit semaphore has seen
//   station_peer DIR wait SEM MS          prints "waiting", then waits at most MS for a clear
//                                         of a 16-bit semaphore (ends with 3 when none came)
//   station_peer DIR hold MUTEX           takes a mutex and ends without releasing it
//   station_peer DIR call ENTRY           calls the far entry (hex) with argument 0x1234
//   station_peer DIR log N T TAG          writes N error-log entries from each of T threads
//
// Any of them followed by "die STEP MS" arms that step of the semaphore's protocol: the peer
// is killed with SIGKILL MS milliseconds after it reaches it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "emu/os/sync_objects.h"
#include "emu/os/sync_steps.h"
#include "emu/station/station.h"
#include "rassrd/platform/memory.h"
#include "rassrd/platform/os_entries.h"
#include "rassrd/platform/os_shared_mem.h"
#include "rassrd/platform/os_sync.h"
#include "rassrd/platform/suite.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: station_peer DIR addr|write|read|clear|set|wait|hold|call|log ARGS... "
               "[die STEP MS]\n");
  return 2;
}

int WaitForAClear(HSem16 h, u32 ms) {
  u32 seen = 0;
  if (emu::SemClearCount16(h, &seen) != 0) return 1;
  std::printf("waiting\n");
  std::fflush(stdout);
  return emu::SemWaitClear16(h, seen, ms) == 0 ? 0 : 3;
}

unsigned char* Memory(const char* name) {
  void* p = nullptr;
  if (OsGetNamedSharedMem(&p, name, kPagRead | kPagWrite) != 0) {
    std::fprintf(stderr, "station_peer: no object %s\n", name);
    std::exit(1);
  }
  return static_cast<unsigned char*>(p);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 7 && std::strcmp(argv[argc - 3], "die") == 0) {
    emu::SyncStep step;
    if (!emu::SyncStepFromName(argv[argc - 2], &step)) return Usage();
    emu::SyncStepArm(step, static_cast<unsigned>(std::stoul(argv[argc - 1])));
    argc -= 3;
  }
  if (argc < 4) return Usage();
  std::string err;
  if (!emu::StationOpen(argv[1], &err)) {
    std::fprintf(stderr, "station_peer: %s\n", err.c_str());
    return 1;
  }
  const std::string cmd = argv[2];
  if (cmd == "addr") {
    std::printf("%p\n", static_cast<void*>(Memory(argv[3])));
  } else if (cmd == "write" && argc == 6) {
    Memory(argv[3])[std::stoul(argv[4])] = static_cast<unsigned char>(std::stoul(argv[5]));
  } else if (cmd == "read" && argc == 5) {
    std::printf("%u\n", Memory(argv[3])[std::stoul(argv[4])]);
  } else if (cmd == "clear") {
    HSem16 h;
    if (OsOpenSem16(&h, argv[3]) != 0 || OsSemClear16(h) != 0) return 1;
    OsCloseSem16(h);
  } else if (cmd == "set" || cmd == "count" || (cmd == "wait" && argc == 5)) {
    HSem16 h;
    if (OsOpenSem16(&h, argv[3]) != 0) return 1;
    if (cmd == "wait") return WaitForAClear(h, static_cast<u32>(std::stoul(argv[4])));
    u32 count = 0;
    if (cmd == "count" && emu::SemClearCount16(h, &count) == 0) std::printf("%u\n", count);
    if (cmd == "set" && emu::OsSemSet16(h) != 0) return 1;
  } else if (cmd == "hold") {
    HMtx h;
    if (OsOpenMutexSem(argv[3], &h) != 0 || OsRequestMutexSem(h, kWaitForever) != 0) return 1;
    _exit(0);
  } else if (cmd == "log" && argc == 6) {
    // Each entry names its writer and number in its data, so a reader can tell that every
    // one arrived whole.
    const unsigned n = static_cast<unsigned>(std::stoul(argv[3]));
    const unsigned threads = static_cast<unsigned>(std::stoul(argv[4]));
    const std::string tag = argv[5];
    std::vector<std::thread> writers;
    for (unsigned t = 0; t < threads; ++t) {
      writers.emplace_back([n, t, &tag] {
        auto* data = static_cast<char*>(TiledStatic(64));
        for (unsigned i = 0; i < n; ++i) {
          const int len = std::snprintf(data, 64, "%s/%u/%u", tag.c_str(), t, i);
          KYV_LOGERR(2, t, i, 7, static_cast<u16>(len), FlatToFar(data), 0x0B0A0000 + i);
        }
      });
    }
    for (auto& w : writers) w.join();
  } else if (cmd == "call") {
    auto fn = reinterpret_cast<void (*)(u32)>(
        OsEntryRoutine(static_cast<FarPtr>(std::stoul(argv[3], nullptr, 16))));
    fn(0x1234);
  } else {
    return Usage();
  }
  return 0;
}
