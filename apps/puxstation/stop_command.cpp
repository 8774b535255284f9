// puxstation stop: ends the host of a station as SIGTERM does (an orderly stop) and waits
// until it has let go of the station's lock.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include "apps/puxstation/command.h"
#include "emu/host/host_lock.h"

namespace puxstation {
namespace {

int Stop(const GlobalOptions& global, double timeout_s) {
  std::string dir, err;
  if (!StationFolder(global, &dir, &err)) {
    std::fprintf(stderr, "puxstation stop: %s\n", err.c_str());
    return kExitUsage;
  }
  const emu::host::HostState host = emu::host::QueryHost(dir);
  if (!host.running) {
    std::fprintf(stderr, "puxstation stop: no host runs on %s; nothing to stop\n", dir.c_str());
    return kExitFailed;
  }
  // The lock file's number may belong to another process by now: only its holder is signalled.
  switch (emu::host::ProcessHoldsLock(dir, host.pid)) {
    case emu::host::LockHolder::Holds:
      break;
    case emu::host::LockHolder::CannotTell:
      std::fprintf(stderr,
                   "puxstation stop: cannot see the files of process %d to check that it is the "
                   "host of %s; run this as the host's user (or root)\n",
                   static_cast<int>(host.pid), dir.c_str());
      return kExitFailed;
    case emu::host::LockHolder::DoesNot:
      if (!emu::host::QueryHost(dir).running) {
        std::fprintf(stderr, "puxstation stop: the host of %s ended before it was signalled\n",
                     dir.c_str());
        return kExitOk;
      }
      std::fprintf(stderr,
                   "puxstation stop: a host holds the lock of %s, but process %d named in its "
                   "host.lock does not; nothing was signalled\n",
                   dir.c_str(), static_cast<int>(host.pid));
      return kExitFailed;
  }
  if (kill(host.pid, SIGTERM) != 0) {
    std::fprintf(stderr, "puxstation stop: cannot signal the host (process %d): %s\n",
                 static_cast<int>(host.pid), std::strerror(errno));
    return kExitFailed;
  }
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::duration<double>(timeout_s);
  while (emu::host::QueryHost(dir).running) {
    if (Clock::now() >= until) {
      std::fprintf(stderr,
                   "puxstation stop: the host (process %d) still runs %g s after SIGTERM; its log "
                   "tells what it waits for (kill -KILL %d ends it at once)\n",
                   static_cast<int>(host.pid), timeout_s, static_cast<int>(host.pid));
      return kExitFailed;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::fprintf(stderr, "puxstation stop: the host of %s (process %d) has stopped\n", dir.c_str(),
               static_cast<int>(host.pid));
  return kExitOk;
}

}  // namespace

Command AddStopCommand(CLI::App& app, const GlobalOptions& global) {
  auto timeout = std::make_shared<double>(30.0);
  CLI::App* sub = app.add_subcommand(
      "stop",
      "Stop the station's host cleanly (SIGTERM to the process that holds host.lock) and wait "
      "until it has ended. Exit 0 once it has stopped; 1 when no host runs or it has not "
      "stopped within the time-out");
  sub->add_option("--timeout", *timeout, "Seconds to wait for the host to end (default 30)")
      ->type_name("SECONDS")
      ->check(CLI::Range(0.1, 3600.0));
  return {sub, [&global, timeout] { return Stop(global, *timeout); }};
}

}  // namespace puxstation
