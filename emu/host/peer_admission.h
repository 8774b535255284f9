// Who is on the other end of a requester's connection, as the kernel proves it, and whether
// that requester may use the station.
#pragma once

#include <sys/types.h>

#include <string>

#include "emu/host/transport_config.h"

namespace emu::host {

struct PeerIdentity {
  pid_t pid = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The credentials the peer had when it connected. False when the socket has none.
bool PeerIdentityOf(int fd, PeerIdentity* who);
// The station's user, and members of the configured group (its primary or a supplementary
// group of the peer when it connected, as the kernel reports them), are admitted; nobody
// else. No user database is asked, so admitting never waits on one. False with the reason in
// *why.
bool PeerAdmitted(int fd, const TransportConfig& cfg, const PeerIdentity& who, std::string* why);

}  // namespace emu::host
