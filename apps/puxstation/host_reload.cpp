#include "apps/puxstation/host_reload.h"

#include <time.h>

#include "apps/puxstation/service_notify.h"
#include "emu/host/host_log.h"
#include "emu/station/config.h"
#include "emu/suite/section_reload.h"

namespace puxstation {
namespace {

using emu::host::HostLog;
using emu::host::HostLogAt;
using emu::host::LogPriority;

// The service manager's reload protocol: RELOADING=1 with the monotonic time, READY=1 after.
void Notify(const std::string& state) {
  std::string err;
  if (!NotifyServiceManager(state, &err)) HostLogAt(LogPriority::Warning, "%s", err.c_str());
}

std::string MonotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::to_string(static_cast<long long>(ts.tv_sec) * 1000000LL + ts.tv_nsec / 1000);
}

void ReloadSecurity(const std::string& dir, bool checked_at_start) {
  emu::StationConfig cfg;
  std::string err;
  if (!emu::LoadConfig(dir, &cfg, &err) || !emu::SuiteReloadSection("security", cfg.text, &err)) {
    HostLogAt(LogPriority::Error,
              "reload: [security] kept as it was, station.toml has a problem: %s", err.c_str());
    return;
  }
  HostLog("reload: [security] taken in, %zu [[security.allow]] rules %s", emu::SuiteSecurityRules(),
          checked_at_start ? "judge requests from now on"
                           : "(requests are not checked: enabled was false at the start)");
  if (emu::SuiteSecurityEnabled() != checked_at_start) {
    HostLogAt(
        LogPriority::Warning,
        "reload: [security] enabled is now %s, but the request handler asks whether requests are "
        "checked only at its start, so it still %s them; restart the host to apply it",
        emu::SuiteSecurityEnabled() ? "true" : "false",
        checked_at_start ? "checks" : "does not check");
  }
}

}  // namespace

void ReloadHost(const std::string& dir, bool checked_at_start, emu::host::SrdHost& host) {
  Notify("RELOADING=1\nMONOTONIC_USEC=" + MonotonicMicros() + "\nSTATUS=reloading on SIGHUP");
  ReloadSecurity(dir, checked_at_start);
  std::size_t identities = 0;
  std::string err;
  if (!host.ReloadKeys(&identities, &err)) {
    HostLogAt(LogPriority::Error, "reload: the key file kept as it was: %s", err.c_str());
  } else if (identities > 0) {
    HostLog(
        "reload: the key file taken in, the keys of %zu identities for TCP handshakes from now on",
        identities);
  }
  Notify("READY=1\nSTATUS=serving, reloaded on SIGHUP");
}

}  // namespace puxstation
