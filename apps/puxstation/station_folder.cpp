#include "apps/common/station_folder.h"
#include "apps/puxstation/command.h"
#include "emu/station/station.h"

namespace puxstation {

bool StationFolder(const GlobalOptions& global, std::string* dir, std::string* err) {
  return apps::StationFolder(global.station, dir, err);
}

bool OpenStation(const GlobalOptions& global, std::string* dir, std::string* err) {
  return StationFolder(global, dir, err) && emu::StationOpen(*dir, err);
}

}  // namespace puxstation
