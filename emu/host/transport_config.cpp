#include "emu/host/transport_config.h"

#include <arpa/inet.h>
#include <grp.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>

#include "emu/station/config_check.h"
#include "emu/suite/suite_config.h"

namespace emu::host {
namespace {

constexpr const char* kSection = "transport";

// The integer keys of [transport] and where each goes; their ranges are the schema's.
struct Field {
  const char* key;
  u32 TransportConfig::*field;
};

constexpr Field kFields[] = {
    {"workers", &TransportConfig::workers},
    {"loops", &TransportConfig::loops},
    {"max_connections", &TransportConfig::max_connections},
    {"max_connections_per_uid", &TransportConfig::max_connections_per_uid},
    {"idle_timeout_ms", &TransportConfig::idle_timeout_ms},
    {"frame_timeout_ms", &TransportConfig::frame_timeout_ms},
    {"write_timeout_ms", &TransportConfig::write_timeout_ms},
    {"lease_idle_ms", &TransportConfig::lease_idle_ms},
    {"lease_hold_ms", &TransportConfig::lease_hold_ms},
    {"tcp_port", &TransportConfig::tcp_port},
    {"max_handshakes", &TransportConfig::max_handshakes},
    {"handshake_timeout_ms", &TransportConfig::handshake_timeout_ms},
    {"failed_handshake_delay_ms", &TransportConfig::failed_handshake_delay_ms},
};

std::string At(const std::string& dir, const toml::node& n, const char* key) {
  return dir + "/station.toml: line " + std::to_string(n.source().begin.line) + ": transport." +
         key + ": ";
}

bool ReadGroup(const std::string& dir, const toml::node& n, TransportConfig* cfg,
               std::string* err) {
  if (auto id = n.value_exact<int64_t>()) {
    cfg->group = static_cast<gid_t>(*id);
  } else {
    const std::string name = n.value_or(std::string());
    const group* gr = getgrnam(name.c_str());
    if (gr == nullptr) {
      *err = At(dir, n, "group") + "there is no group \"" + name + "\" on this machine";
      return false;
    }
    cfg->group = gr->gr_gid;
  }
  cfg->has_group = true;
  return true;
}

bool NumericAddress(const std::string& text) {
  in6_addr any{};
  return inet_pton(AF_INET, text.c_str(), &any) == 1 ||
         inet_pton(AF_INET6, text.c_str(), &any) == 1;
}

// [transport] of a configuration whose form the station's reader has checked.
bool ReadSection(const std::string& dir, const toml::table* t, TransportConfig* cfg,
                 std::string* err) {
  for (const Field& f : kFields)
    cfg->*f.field = static_cast<u32>(SchemaInteger(t, kSection, f.key));
  cfg->key_file = SchemaString(t, kSection, "key_file");
  if (cfg->key_file.front() != '/') cfg->key_file = dir + "/" + cfg->key_file;
  if (t == nullptr) return true;
  if (const toml::node* g = t->get("group"); g != nullptr && !ReadGroup(dir, *g, cfg, err)) {
    return false;
  }
  if (const toml::node* a = t->get("tcp_address")) {
    cfg->has_tcp = true;
    cfg->tcp_address = SchemaString(t, kSection, "tcp_address");
    if (!NumericAddress(cfg->tcp_address)) {
      *err = At(dir, *a, "tcp_address") + "\"" + cfg->tcp_address +
             "\" is no numeric address; give an IPv4 or IPv6 address such as 127.0.0.1 or ::1";
      return false;
    }
  }
  return true;
}

}  // namespace

std::string SocketPath(const std::string& dir) { return dir + "/srd.sock"; }

bool SocketPathFits(const std::string& path, std::string* err) {
  constexpr std::size_t kMax = sizeof(sockaddr_un::sun_path) - 1;
  if (path.size() <= kMax) return true;
  *err = "the socket path " + path + " has " + std::to_string(path.size()) +
         " bytes; a UNIX socket address holds at most " + std::to_string(kMax) +
         ": use a station folder with a shorter path";
  return false;
}

bool LoadTransportConfig(const std::string& dir, TransportConfig* cfg, std::string* err) {
  *cfg = TransportConfig{};
  cfg->socket_path = SocketPath(dir);
  cfg->station_user = geteuid();
  const auto all = SuiteConfig();
  return ReadSection(dir, (*all)[kSection].as_table(), cfg, err);
}

bool TransportConfigFromText(const std::string& dir, const std::string& text, TransportConfig* cfg,
                             std::string* err) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    *err = dir + "/station.toml: " + std::string(e.description());
    return false;
  }
  *cfg = TransportConfig{};
  cfg->socket_path = SocketPath(dir);
  cfg->station_user = geteuid();
  return ReadSection(dir, root[kSection].as_table(), cfg, err);
}

}  // namespace emu::host
