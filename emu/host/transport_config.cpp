#include "emu/host/transport_config.h"

#include <grp.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>

#include "emu/suite/suite_config.h"

namespace emu::host {
namespace {

struct Limit {
  const char* key;
  u32 TransportConfig::*field;
  int64_t min;
  int64_t max;
};

constexpr Limit kLimits[] = {
    {"workers", &TransportConfig::workers, 1, 256},
    {"max_connections", &TransportConfig::max_connections, 1, 4096},
    {"max_connections_per_uid", &TransportConfig::max_connections_per_uid, 1, 4096},
    {"idle_timeout_ms", &TransportConfig::idle_timeout_ms, 1, UINT32_MAX},
    {"frame_timeout_ms", &TransportConfig::frame_timeout_ms, 1, UINT32_MAX},
    {"write_timeout_ms", &TransportConfig::write_timeout_ms, 1, UINT32_MAX},
    {"tcp_port", &TransportConfig::tcp_port, 0, 65535},
    {"max_handshakes", &TransportConfig::max_handshakes, 1, 1024},
    {"handshake_timeout_ms", &TransportConfig::handshake_timeout_ms, 1, UINT32_MAX},
    {"failed_handshake_delay_ms", &TransportConfig::failed_handshake_delay_ms, 0, 60000},
};

bool ReadGroup(const toml::node& n, TransportConfig* cfg, std::string* err) {
  if (auto id = n.value_exact<int64_t>()) {
    if (*id < 0 || *id > INT32_MAX) {
      *err = "[transport] group: " + std::to_string(*id) + " is no group id";
      return false;
    }
    cfg->group = static_cast<gid_t>(*id);
  } else if (auto name = n.value_exact<std::string>()) {
    const group* gr = getgrnam(name->c_str());
    if (gr == nullptr) {
      *err = "[transport] group: there is no group \"" + *name + "\" on this machine";
      return false;
    }
    cfg->group = gr->gr_gid;
  } else {
    *err = "[transport] group: a group name or id is expected";
    return false;
  }
  cfg->has_group = true;
  return true;
}

bool ReadText(const std::string& key, const toml::node& n, std::string* to, std::string* err) {
  const auto v = n.value_exact<std::string>();
  if (!v || v->empty()) {
    *err = "[transport] " + key + ": a non-empty string is expected";
    return false;
  }
  *to = *v;
  return true;
}

bool ReadKey(const std::string& key, const toml::node& n, TransportConfig* cfg, std::string* err) {
  if (key == "group") return ReadGroup(n, cfg, err);
  if (key == "tcp_address") {
    cfg->has_tcp = true;
    return ReadText(key, n, &cfg->tcp_address, err);
  }
  if (key == "key_file") return ReadText(key, n, &cfg->key_file, err);
  for (const Limit& l : kLimits) {
    if (key != l.key) continue;
    const auto v = n.value_exact<int64_t>();
    if (!v || *v < l.min || *v > l.max) {
      *err = "[transport] " + key + ": an integer " + std::to_string(l.min) + ".." +
             std::to_string(l.max) + " is expected";
      return false;
    }
    cfg->*l.field = static_cast<u32>(*v);
    return true;
  }
  *err = "[transport] " + key +
         ": no such key (group, workers, max_connections, "
         "max_connections_per_uid, idle_timeout_ms, frame_timeout_ms, write_timeout_ms, "
         "tcp_address, tcp_port, key_file, max_handshakes, handshake_timeout_ms, "
         "failed_handshake_delay_ms)";
  return false;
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
  const toml::node_view<const toml::node> section = (*all)["transport"];
  if (!section) return true;
  const toml::table* t = section.as_table();
  if (t == nullptr) {
    *err = "[transport] must be a table";
    return false;
  }
  bool has_port = false;
  for (const auto& [key, value] : *t) {
    if (!ReadKey(std::string(key.str()), value, cfg, err)) return false;
    has_port = has_port || key.str() == "tcp_port";
  }
  if (cfg->has_tcp && !has_port) {
    *err = "[transport] tcp_address needs tcp_port (0 takes a free port)";
    return false;
  }
  if (cfg->key_file.empty()) cfg->key_file = "transport.keys";
  if (cfg->key_file.front() != '/') cfg->key_file = dir + "/" + cfg->key_file;
  return true;
}

}  // namespace emu::host
