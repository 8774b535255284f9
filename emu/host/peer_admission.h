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
// The station's user, and members of the configured group (as their primary or a
// supplementary group when they connected, or as the user database lists them), are
// admitted; nobody else. False with the reason in *why.
bool PeerAdmitted(int fd, const TransportConfig& cfg, const PeerIdentity& who, std::string* why);

}  // namespace emu::host
