#include "apps/puxstation/fleet_reload.h"

#include <unistd.h>

#include "emu/host/fleet_config.h"
#include "emu/host/host_log.h"
#include "emu/station/config.h"

namespace puxstation {

using emu::host::HostLog;
using emu::host::HostLogAt;
using emu::host::LogPriority;

void RejoinFleet(const std::string& dir, emu::host::SrdHost& host,
                 std::unique_ptr<emu::fleet::StationBus>* fleet) {
  emu::StationConfig station;
  emu::host::FleetConfig cfg;
  std::string err;
  if (!emu::LoadConfig(dir, &station, &err) ||
      !emu::host::FleetConfigFromText(dir, station.text, geteuid(), &cfg, &err)) {
    HostLogAt(LogPriority::Warning, "reload: fleet bus: kept as it was: %s", err.c_str());
    return;
  }
  if (!cfg.enabled && !(*fleet)->joined()) return;
  (*fleet)->Leave();
  *fleet = std::make_unique<emu::fleet::StationBus>();
  if (!cfg.enabled) {
    HostLog("reload: fleet bus: left, station.toml has no [fleet] any more");
    return;
  }
  HostLog(
      "reload: fleet bus: joining again with the [fleet] section and credentials as they are now");
  if (!(*fleet)->Start(dir, &host, &err))
    HostLogAt(LogPriority::Error, "fleet bus: not joined: %s", err.c_str());
}

}  // namespace puxstation
