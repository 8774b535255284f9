#include "emu/fleet/presence.h"

#include <cstdio>

namespace emu::fleet {
namespace {

std::string Quoted(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x",
                    static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

std::string PresenceJson(const Presence& p) {
  return "{\"id\":" + Quoted(p.id) + ",\"version\":" + Quoted(p.version) +
         ",\"host\":" + Quoted(p.host) + ",\"started\":" + std::to_string(p.started) +
         ",\"last_seen\":" + std::to_string(p.last_seen) + "}";
}

}  // namespace emu::fleet
