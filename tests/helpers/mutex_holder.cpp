// Holds a station's named mutex for a while, for tests of requests that wait for it:
//
//   mutex_holder DIR MUTEX MS     takes the mutex, prints "held", keeps it MS milliseconds,
//                                 releases it and ends
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "emu/station/station.h"
#include "rassrd/platform/os_sync.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: mutex_holder DIR MUTEX MS\n");
    return 2;
  }
  std::string err;
  if (!emu::StationOpen(argv[1], &err)) {
    std::fprintf(stderr, "mutex_holder: %s\n", err.c_str());
    return 1;
  }
  HMtx h;
  if (OsOpenMutexSem(argv[2], &h) != 0 || OsRequestMutexSem(h, kWaitForever) != 0) {
    std::fprintf(stderr, "mutex_holder: cannot take %s\n", argv[2]);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::stoul(argv[3])));
  OsReleaseMutexSem(h);
  OsCloseMutexSem(h);
  return 0;
}
