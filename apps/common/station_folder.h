// Where the programs find their station.
#pragma once

#include <string>

namespace apps {

// --station (when given), else $PUXRAS_STATION, else the default station folder. False with
// a message when none of them gives a folder.
bool StationFolder(const std::string& option, std::string* dir, std::string* err);

// For --help: the order in which the station folder is found.
extern const char* const kStationLookupHelp;

}  // namespace apps
