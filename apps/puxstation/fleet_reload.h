// What SIGHUP does to the station's place on the fleet's bus: it joins again with the [fleet]
// section of station.toml and the credential files as they are now, so that a new password or
// token, another server list or another operator map take effect without a restart.
#pragma once

#include <memory>
#include <string>

#include "emu/fleet/station_bus.h"
#include "emu/host/srd_host.h"

namespace puxstation {

// Leaves the bus and joins it again when station.toml's [fleet] and its files are sound;
// leaves it when [fleet] is gone; otherwise keeps the connection it has and logs why. The
// bus requesters of the old connection end with it (their operators ask again).
void RejoinFleet(const std::string& dir, emu::host::SrdHost& host,
                 std::unique_ptr<emu::fleet::StationBus>* fleet);

}  // namespace puxstation
