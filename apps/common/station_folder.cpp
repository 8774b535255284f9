#include "apps/common/station_folder.h"

#include <cstdlib>

#include "emu/station/station_init.h"

namespace apps {

const char* const kStationLookupHelp =
    "The station folder is --station DIR (before or after the command), else the environment "
    "variable PUXRAS_STATION, else ${XDG_STATE_HOME:-$HOME/.local/state}/puxras/station.";

bool StationFolder(const std::string& option, std::string* dir, std::string* err) {
  if (!option.empty()) {
    *dir = option;
    return true;
  }
  if (const char* env = std::getenv("PUXRAS_STATION"); env != nullptr && env[0] != '\0') {
    *dir = env;
    return true;
  }
  *dir = emu::DefaultStationDir();
  if (dir->empty()) {
    *err =
        "no station folder: give --station DIR or set PUXRAS_STATION (there is no home "
        "folder for the default)";
    return false;
  }
  return true;
}

}  // namespace apps
