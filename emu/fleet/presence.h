// A station's presence record in the fleet's key-value bucket, under the station's id: what
// puxfleet stations lists. JSON, one object:
//   {"id": "shop-017", "version": "NIR 4.1.3", "host": "till-17", "started": 1766650000,
//    "last_seen": 1766650125}
// with the times in seconds since 1970 by the station's clock; the servers' own time of the
// last write is what tells how long ago a station was seen.
#pragma once

#include <cstdint>
#include <string>

namespace emu::fleet {

inline constexpr const char* kPresenceBucket = "pux_presence";
inline constexpr int kPresenceReplicas = 3;

struct Presence {
  std::string id;
  std::string version;
  std::string host;
  std::int64_t started = 0;
  std::int64_t last_seen = 0;
};

std::string PresenceJson(const Presence& p);

}  // namespace emu::fleet
