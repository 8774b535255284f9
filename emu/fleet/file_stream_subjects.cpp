#include "emu/fleet/file_stream_subjects.h"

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

}  // namespace emu::fleet
