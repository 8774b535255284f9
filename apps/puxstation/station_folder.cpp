#include <cstdlib>

#include "apps/puxstation/command.h"
#include "emu/station/station_init.h"

namespace puxstation {

bool StationFolder(const GlobalOptions& global, std::string* dir, std::string* err) {
  if (!global.station.empty()) {
    *dir = global.station;
    return true;
  }
  if (const char* env = std::getenv("PUXRAS_STATION"); env != nullptr && env[0] != '\0') {
    *dir = env;
    return true;
  }
  *dir = emu::DefaultStationDir();
  if (dir->empty()) {
    *err = "no station folder: give --station DIR or set PUXRAS_STATION (there is no home "
           "folder for the default)";
    return false;
  }
  return true;
}

}  // namespace puxstation
