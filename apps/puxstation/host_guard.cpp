#include "apps/puxstation/host_guard.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "emu/station/station.h"

namespace puxstation {
namespace {

// The message for a running host, with what stops it.
void RefuseForHost(const char* command, const std::string& dir, pid_t host_pid) {
  const std::string pid = host_pid > 0 ? std::to_string(host_pid) : "PID";
  std::fprintf(stderr,
               "puxstation %s: a host runs on %s (process %s) and uses its shared objects; stop "
               "it first (Ctrl-C where it runs, or kill -TERM %s), then try again. Nothing was "
               "changed.\n",
               command, dir.c_str(), pid.c_str(), pid.c_str());
}

}  // namespace

bool OpenToWipe(const char* command, const GlobalOptions& global, const std::string& question,
                bool yes, emu::host::HostLock* lock, std::string* dir) {
  std::string err;
  if (!ExistingStationFolder(global, dir, &err)) {
    std::fprintf(stderr, "puxstation %s: %s\n", command, err.c_str());
    return false;
  }
  // Opening a station creates its objects on first use: a host's are not to be touched.
  if (const emu::host::HostState host = emu::host::QueryHost(*dir); host.running) {
    RefuseForHost(command, *dir, host.pid);
    return false;
  }
  if (!emu::StationOpen(*dir, &err)) {
    std::fprintf(stderr, "puxstation %s: %s\n", command, err.c_str());
    return false;
  }
  if (!lock->Acquire(*dir, &err)) {
    const emu::host::HostState host = emu::host::QueryHost(*dir);
    if (host.running) {
      RefuseForHost(command, *dir, host.pid);
    } else {
      std::fprintf(stderr, "puxstation %s: %s\n", command, err.c_str());
    }
    return false;
  }
  if (yes || isatty(STDIN_FILENO) == 0) return true;
  std::fprintf(stderr, "puxstation %s on %s: %s [y/N] ", command, dir->c_str(), question.c_str());
  std::fflush(stderr);
  std::string answer;
  std::getline(std::cin, answer);
  if (answer == "y" || answer == "Y" || answer == "yes") return true;
  std::fprintf(stderr, "puxstation %s: nothing was changed\n", command);
  return false;
}

}  // namespace puxstation
