// Making a new station: its folder, the default configuration, the drive C with invented
// sample content, and the folders the station keeps for itself (shm/, log/).
#pragma once

#include <string>
#include <vector>

namespace emu {

// Makes a station in dir, creating dir and its parents when missing. Refuses a dir that
// exists and is not an empty folder, and then changes nothing. When made is given, it
// receives what was created, relative to dir, folders with a trailing '/' (after a failure
// part way, what was made so far, which stays). False with a message naming the path.
bool InitStation(const std::string& dir, std::string* err,
                 std::vector<std::string>* made = nullptr);

// False with "no station at DIR; make one with 'puxstation init DIR'" when dir is known to
// hold no station (no station.toml there). A folder this user cannot look into passes: it may
// still hold a station, and whatever opens it says what stands in the way.
bool StationThere(const std::string& dir, std::string* err);

// Where the programs look for a station when told nothing else:
// ${XDG_STATE_HOME:-$HOME/.local/state}/puxras/station. An XDG_STATE_HOME that is empty or
// relative is ignored; without HOME the home folder of the user's account is used. Empty when
// there is no home folder at all.
std::string DefaultStationDir();

}  // namespace emu
