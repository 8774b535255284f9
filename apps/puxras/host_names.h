// File names on this machine for the files of a station.
#pragma once

#include <set>
#include <string>

namespace puxras {

// A name a host folder can hold for a station's file name: its last component (behind the
// last '\', '/' or ':'), with every byte other than letters, digits, '.', '-' and '_' made
// '_' and a leading '.' made '_' ("Error Log" -> "Error_Log", "C:\NIR\X.DAT" -> "X.DAT");
// "file" when nothing is left.
std::string SafeHostName(const std::string& station_name);

// name, or, when taken already holds it (letter case ignored, for hosts that ignore it),
// name with _2, _3, ... before its extension; the result is added to taken.
std::string UniqueHostName(const std::string& name, std::set<std::string>* taken);

}  // namespace puxras
