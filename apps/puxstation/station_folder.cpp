#include "apps/common/station_folder.h"
#include "apps/puxstation/command.h"
#include "emu/station/station.h"
#include "emu/station/station_init.h"

namespace puxstation {

bool StationFolder(const GlobalOptions& global, std::string* dir, std::string* err) {
  return apps::StationFolder(global.station, dir, err);
}

bool ExistingStationFolder(const GlobalOptions& global, std::string* dir, std::string* err) {
  return StationFolder(global, dir, err) && emu::StationThere(*dir, err);
}

bool OpenStation(const GlobalOptions& global, std::string* dir, std::string* err) {
  return ExistingStationFolder(global, dir, err) && emu::StationOpen(*dir, err);
}

}  // namespace puxstation
