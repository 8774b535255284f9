// SYSLOG.EXE /S | /R: suspends (/S) or resumes (/R) the writing of the station's system error
// log. Events recorded while it is suspended are held and written when it resumes. The
// station is the one the caller names in PUXRAS_STATION (a program started on a station gets
// it), else the default station.
//
// Exit codes: 0 done; 1 usage error; 2 the station or its log could not be used.
#include <cstdio>
#include <string>

#include "apps/common/station_folder.h"
#include "emu/station/station.h"
#include "emu/station/system_log.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;
constexpr int kExitFailed = 2;

bool Is(const char* arg, char letter) {
  return arg[0] == '/' && (arg[1] == letter || arg[1] == letter - 'A' + 'a') && arg[2] == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !(Is(argv[1], 'S') || Is(argv[1], 'R'))) {
    std::fprintf(stderr, "usage: SYSLOG /S (suspend the system error log) | /R (resume it)\n");
    return kExitUsage;
  }
  std::string dir, err;
  if (!apps::StationFolder("", &dir, &err) || !emu::StationOpen(dir, &err)) {
    std::fprintf(stderr, "SYSLOG: %s\n", err.c_str());
    return kExitFailed;
  }
  const bool done = Is(argv[1], 'S') ? emu::SystemLogSuspend(&err) : emu::SystemLogResume(&err);
  emu::StationClose();
  if (!done) {
    std::fprintf(stderr, "SYSLOG: %s\n", err.c_str());
    return kExitFailed;
  }
  return kExitOk;
}
