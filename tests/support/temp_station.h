// A station in a temporary folder, opened in this process for one test.
#pragma once

#include <functional>
#include <string>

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

// A fresh empty folder under the test temporary directory.
std::string MakeTempDir(const std::string& tag);
// Runs a program and returns its exit status (or -1 when it died by a signal); its standard
// output goes to *out when out is given.
int RunProgram(const std::string& cmdline, std::string* out = nullptr);

}  // namespace test
