#include "emu/host/peer_admission.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace emu::host {
namespace {

// The supplementary groups the peer had when it connected.
std::vector<gid_t> PeerGroups(int fd) {
  std::vector<gid_t> groups(64);
  for (int tries = 0; tries < 2; ++tries) {
    socklen_t len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
      groups.resize(len / sizeof(gid_t));
      return groups;
    }
    if (errno != ERANGE) break;
    groups.resize(len / sizeof(gid_t) + 1);
  }
  return {};
}

}  // namespace

bool PeerIdentityOf(int fd, PeerIdentity* who) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  *who = {cred.pid, cred.uid, cred.gid};
  return true;
}

bool PeerAdmitted(int fd, const TransportConfig& cfg, const PeerIdentity& who, std::string* why) {
  if (who.uid == cfg.station_user) return true;
  if (cfg.has_group) {
    if (who.gid == cfg.group) return true;
    const std::vector<gid_t> groups = PeerGroups(fd);
    if (std::find(groups.begin(), groups.end(), cfg.group) != groups.end()) return true;
    *why = "neither the station's user (uid " + std::to_string(cfg.station_user) +
           ") nor a member of group " + std::to_string(cfg.group);
    return false;
  }
  *why = "not the station's user (uid " + std::to_string(cfg.station_user) +
         "), and [transport] names no group";
  return false;
}

}  // namespace emu::host
