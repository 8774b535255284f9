// puxstation run: the suite on Linux. Opens the station, loads the request handler, starts it,
// opens its mailslot, serves requesters on srd.sock and owns the settings block, until SIGINT
// or SIGTERM; then stops serving, closes the mailslot and ends with 0. SIGHUP takes the
// [security] rules and the key file in again and joins the fleet's bus again. A service manager
// named in NOTIFY_SOCKET is told when it serves, reloads and stops.
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/common/non_empty.h"
#include "apps/puxstation/command.h"
#include "apps/puxstation/handler_module.h"
#include "apps/puxstation/fleet_reload.h"
#include "apps/puxstation/host_reload.h"
#include "apps/puxstation/service_notify.h"
#include "apps/puxstation/settings_owner.h"
#include "apps/puxstation/stop_signals.h"
#include "emu/fleet/station_bus.h"
#include "emu/host/host_lock.h"
#include "emu/host/host_log.h"
#include "emu/host/host_preflight.h"
#include "emu/host/published_counts.h"
#include "emu/host/srd_host.h"
#include "emu/host/transport_config.h"
#include "emu/station/station.h"
#include "emu/station/station_modes.h"
#include "emu/suite/error_log.h"
#include "emu/suite/memory_manager.h"
#include "emu/suite/section_reload.h"

namespace puxstation {
namespace {

using emu::host::HostLog;
using emu::host::HostLogAt;
using emu::host::LogPriority;

constexpr u32 kStart = 1;

int Fail(const std::string& what) {
  HostLogAt(LogPriority::Error, "%s", what.c_str());
  return kExitFailed;
}

// A srd.sock that no host holds is left from one that ended without removing it.
void RemoveStaleSocket(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && unlink(path.c_str()) == 0) {
    HostLog("removed %s, left by a host that ended", path.c_str());
  }
}

// A station made by an older release, or under another umask, gets the documented modes.
bool CorrectModes(const std::string& dir, const emu::host::TransportConfig& cfg, std::string* err) {
  std::vector<std::string> changed;
  if (!emu::SetStationModes(dir, cfg.has_group ? &cfg.group : nullptr, false, &changed, err))
    return false;
  if (changed.empty()) return true;
  std::string list;
  for (const std::string& c : changed) list += (list.empty() ? "" : ", ") + c;
  HostLog("modes of %zu entries set as documented (docs/station-config.md, Modes): %s",
          changed.size(), list.c_str());
  return true;
}

void LogFinalCounts(const emu::host::SrdHost& host) {
  const emu::host::HostCounts c = host.Counts();
  const auto& t = c.transport;
  HostLog(
      "served %llu requests from %llu requesters (%llu refused), %llu responses sent, %llu "
      "not deliverable, %llu messages not accepted by the handler",
      static_cast<unsigned long long>(t.requests), static_cast<unsigned long long>(t.accepted),
      static_cast<unsigned long long>(t.refused), static_cast<unsigned long long>(t.responses),
      static_cast<unsigned long long>(t.undeliverable),
      static_cast<unsigned long long>(c.messages_refused));
  HostLog("outstanding: %llu message blocks, %llu SendBlocks, %zu m32allc blocks",
          static_cast<unsigned long long>(c.messages_outstanding),
          static_cast<unsigned long long>(t.sends_outstanding), emu::MmgrOutstanding().size());
}

// Serves until a stop signal. Returns the exit code.
int Serve(const std::string& dir, const std::string& module_path) {
  emu::host::TransportConfig cfg;
  std::string err;
  if (!emu::host::LoadTransportConfig(dir, &cfg, &err)) return Fail(err);
  if (!CorrectModes(dir, cfg, &err)) return Fail(err);
  // Requesters read the error log as drive L: and need its file and index from the start.
  if (emu::StationConfiguration().error_log_drive &&
      !emu::PublishErrorLog(emu::ErrorLogPath(dir), &err)) {
    HostLogAt(LogPriority::Warning, "%s", err.c_str());
  }
  HandlerModule module;
  if (!LoadHandlerModule(module_path, &module, &err)) return Fail(err);
  SettingsOwner owner;
  if (!owner.Start(dir, &err)) return Fail(err);

  emu::host::SrdHost host(cfg);
  emu::SrdInstallTransport(&host);
  // The mailslot opens only after the start has returned, so no message comes before the
  // handler has asked whether requests are checked.
  const u16 rc = module.start(kStart);
  if (rc != 0 || !host.Registered()) {
    emu::SrdInstallTransport(nullptr);
    return Fail("the request handler did not start: KYV_SRD_MSLOT(1) returned " +
                std::to_string(rc) + "; 'puxras log' shows what it logged");
  }
  if (!host.OpenMailslot(&err)) {
    emu::SrdInstallTransport(nullptr);
    return Fail(err);
  }
  if (!host.StartServing(&err)) {
    host.CloseMailslot();
    emu::SrdInstallTransport(nullptr);
    return Fail(err);
  }
  // Without its counters the host still serves: status then says none were published.
  emu::host::CountsPublisher counts;
  if (!counts.Start(host, &err)) HostLogAt(LogPriority::Warning, "%s", err.c_str());
  const std::string admitted = cfg.has_group ? "group " + std::to_string(cfg.group) + " admitted"
                                             : "only the station's user admitted";
  HostLog("ready: %s (%u workers on %u %s, %s)", cfg.socket_path.c_str(), cfg.workers, host.Loops(),
          host.Loops() == 1 ? "loop" : "loops", admitted.c_str());
  // The bus joins in the background: the station serves srd.sock whether it is there or not.
  auto fleet = std::make_unique<emu::fleet::StationBus>();
  if (!fleet->Start(dir, &host, &err))
    HostLogAt(LogPriority::Error, "fleet bus: not joined: %s", err.c_str());
  // A service manager that waits in vain stops the host at its time-out: said, and served on.
  if (!NotifyServiceManager("READY=1\nSTATUS=serving " + cfg.socket_path + ", " + admitted, &err)) {
    HostLogAt(LogPriority::Error, "%s", err.c_str());
  }
  const bool checked = emu::SuiteSecurityEnabled();
  int sig = 0;
  while ((sig = WaitForStopSignal()) == SIGHUP) {
    ReloadHost(dir, checked, host);
    RejoinFleet(dir, host, &fleet);
  }
  HostLog("stopping on %s", strsignal(sig));
  if (!NotifyServiceManager("STOPPING=1\nSTATUS=stopping on " + std::string(strsignal(sig)),
                            &err)) {
    HostLogAt(LogPriority::Warning, "%s", err.c_str());
  }
  host.StopServing();
  // After the host: the responses it still sends reach the bus before the bus goes.
  fleet->Stop();
  counts.Stop();
  host.CloseMailslot();
  owner.Stop();
  emu::SrdInstallTransport(nullptr);
  LogFinalCounts(host);
  HostLog("stopped");
  return kExitOk;
}

int Run(const GlobalOptions& global, const std::string& module_option) {
  std::string dir, err;
  if (!StationFolder(global, &dir, &err)) {
    std::fprintf(stderr, "puxstation run: %s\n", err.c_str());
    return kExitUsage;
  }
  std::error_code ec;
  dir = std::filesystem::absolute(dir, ec).lexically_normal().string();
  if (!dir.empty() && dir.back() == '/') dir.pop_back();
  // Nothing of the station is opened or created while any problem stands.
  const std::vector<std::string> problems = emu::host::HostProblems(dir);
  for (const std::string& p : problems) HostLogAt(LogPriority::Error, "%s", p.c_str());
  if (!problems.empty())
    return Fail("not started: " + std::to_string(problems.size()) +
                " problem(s); `puxstation check` lists them too");
  const std::string socket_path = emu::host::SocketPath(dir);
  if (!InstallStopSignals(&err)) return Fail(err);
  if (!emu::StationOpen(dir, &err)) return Fail(err);
  emu::host::HostLock lock;
  if (!lock.Acquire(dir, &err)) {
    emu::StationClose();
    return Fail(err);
  }
  RemoveStaleSocket(socket_path);
  HostLog("hosting the station %s (process %d)", dir.c_str(), static_cast<int>(getpid()));
  const int code = Serve(dir, module_option.empty() ? DefaultModulePath() : module_option);
  emu::StationClose();
  return code;
}

}  // namespace

Command AddRunCommand(CLI::App& app, const GlobalOptions& global) {
  auto module = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand(
      "run",
      "Host the station in the foreground: load the request handler, start it, open its "
      "mailslot and serve requesters on the UNIX socket srd.sock in the station folder (and "
      "on TCP with TLS and pre-shared keys when [transport] names tcp_address), and "
      "save the settings record to settings.rec on each change; log lines go to standard "
      "error (with journal priorities when it is systemd's journal). When NOTIFY_SOCKET is set it "
      "tells the service manager READY=1 once it serves and STOPPING=1 when it stops. SIGINT "
      "or SIGTERM stops it (exit 0). SIGHUP reloads: the [security] rules of station.toml and "
      "the key file apply from then on, and the station joins the fleet's bus again with its "
      "[fleet] section and credential files as they are then; the rest of station.toml, and "
      "[security] enabled, take "
      "effect at the next start.");
  sub->add_option("--module", *module,
                  "The request handler's shared library (default: PUXRSSRD.so next to puxstation)")
      ->type_name("FILE")
      ->check(apps::NonEmptyArgument());
  return {sub, [&global, module] { return Run(global, *module); }};
}

}  // namespace puxstation
