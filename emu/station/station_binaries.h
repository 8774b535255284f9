// The programs and modules a station carries on its drives: built with the project, they
// are copied from the folder of the running program into the station by "puxstation init",
// so the station finds them along its PATH and LIBPATH as OS/2 would.
#pragma once

#include <string>
#include <vector>

namespace emu {

struct StationBinary {
  const char* build_file;    // file name next to the programs (build/bin)
  const char* station_path;  // where it goes, relative to the station folder
};

const std::vector<StationBinary>& StationBinaries();

// The folder of the running program.
std::string ProgramDir();

// Copies every binary of StationBinaries() found in from_dir into the station in dir; made
// receives what was copied, skipped what was not found. False with a message when a copy
// fails.
bool InstallStationBinaries(const std::string& dir, const std::string& from_dir,
                            std::vector<std::string>* made, std::vector<std::string>* skipped,
                            std::string* err);

}  // namespace emu
