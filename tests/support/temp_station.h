// A station in a temporary folder, opened in this process for one test.
#pragma once

#include <functional>
#include <string>

#include "tests/support/temp_dir.h"

namespace test {

class TempStation {
 public:
  // Creates a station with the default configuration and sample content, adds extra_config
  // to its station.toml, and opens it. Fails the test on error.
  explicit TempStation(const std::string& extra_config = "");
  ~TempStation();
  TempStation(const TempStation&) = delete;
  TempStation& operator=(const TempStation&) = delete;

  const std::string& dir() const { return dir_; }
  // Rewrites station.toml with edit(old text) and opens the station again.
  void Reconfigure(const std::function<std::string(const std::string&)>& edit);
  // Host path of an OS/2 path on drive C, e.g. Host("NIR\\PUX.DAT").
  std::string Host(const std::string& os2_relative) const;

 private:
  std::string dir_;
};

}  // namespace test
