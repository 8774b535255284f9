// Reading a station information response: the suite's version, the workstations and the
// unit identifiers. Any bytes may be given; what does not fit the response's length or the
// bytes given is left out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace apps {

struct StationWorkstation {
  std::string node;  // the first 16 bytes of the entry (dataB), up to the first zero
  std::string name;  // the last 16 bytes (dataA), up to the first zero
};

struct StationInfo {
  std::uint16_t status = 0;
  bool complete = false;  // the response holds the version, both counts and every entry
  std::string version;    // 10 bytes, up to the first zero
  std::vector<StationWorkstation> workstations;
  std::vector<std::string> units;  // the 12-byte identifiers, each as sent
};

StationInfo DecodeStationInfo(std::span<const unsigned char> response);

}  // namespace apps
