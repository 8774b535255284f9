/*
 * Sets up a station folder on disk and opens it in this process. StationClose takes no argument,
 * so the open station is not held by this object. The constructor adds its configuration before
 * opening, and Reconfigure rewrites the file before closing and reopening. The destructor closes
 * the station before deleting its folder.
 */
#include "tests/support/temp_station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "emu/station/station.h"
#include "emu/station/station_init.h"

namespace test {

TempStation::TempStation(const std::string& extra_config) : dir_(MakeTempDir("station")) {
  std::string err;
  if (!emu::InitStation(dir_, &err)) {
    ADD_FAILURE() << "init of " << dir_ << ": " << err;
    return;
  }
  if (!extra_config.empty()) {
    // The leading newline keeps the addition off an unfinished last line.
    std::ofstream(dir_ + "/station.toml", std::ios::app) << "\n" << extra_config << "\n";
  }
  if (!emu::StationOpen(dir_, &err)) ADD_FAILURE() << "open of " << dir_ << ": " << err;
}

TempStation::~TempStation() {
  emu::StationClose();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void TempStation::Reconfigure(const std::function<std::string(const std::string&)>& edit) {
  std::ifstream in(dir_ + "/station.toml");
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  std::ofstream(dir_ + "/station.toml", std::ios::trunc) << edit(text.str());
  emu::StationClose();
  std::string err;
  if (!emu::StationOpen(dir_, &err)) ADD_FAILURE() << "reopen of " << dir_ << ": " << err;
}

std::string TempStation::Host(const std::string& os2_relative) const {
  std::string rel = os2_relative;
  // Only the separators change, not the case: NIR\PUX.DAT becomes drives/C/NIR/PUX.DAT under the
  // station's folder.
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return dir_ + "/drives/C/" + rel;
}

}  // namespace test
