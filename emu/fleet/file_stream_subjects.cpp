#include "emu/fleet/file_stream_subjects.h"

#include <algorithm>
#include <string_view>

namespace emu::fleet {

std::string GetSubject(const std::string& id, const std::string& op) {
  return "pux.station." + id + ".get." + op;
}

std::string StreamSubject(const std::string& id, const std::string& op, const std::string& run,
                          const std::string& stream) {
  return "pux.stream." + id + "." + op + "." + run + "." + stream;
}

bool StreamToken(const std::string& s) {
  if (s.empty() || s.size() > 64) return false;
  for (const char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string LaneFor(const std::string& lanes, const std::string& server_id) {
  if (server_id.empty()) return "";
  const std::string_view list(lanes);
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t end = std::min(list.find(',', at), list.size());
    const std::string_view pair = list.substr(at, end - at);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == server_id) {
      const std::string token(pair.substr(eq + 1));
      return StreamToken(token) ? token : "";
    }
    at = end + 1;
  }
  return "";
}

}  // namespace emu::fleet
