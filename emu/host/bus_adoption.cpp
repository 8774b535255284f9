// Requesters that come through another road than srd.sock or TCP: the fleet's bus hands each
// of its requesters over as one end of a socket pair, with the uid its operator maps to. From
// then on the host treats it as a srd.sock requester of that uid: the same admission limits,
// order, turns, notices and retrieval lease.
#include <unistd.h>

#include "emu/host/event_loop.h"

namespace emu::host {

bool EventLoop::Adopt(int fd, uid_t uid, const std::string& identity, std::string* why) {
  std::lock_guard<std::mutex> lock(mu_);
  const Clock::time_point now = Clock::now();
  ConnPtr c;
  if (stopping_) {
    *why = "the host is not serving";
  } else {
    std::lock_guard<std::mutex> shared(sh_.mu);
    if (sh_.RoomFor(uid, why) == TransportShared::Room::kUidTaken) {
      sh_.uid_refused.fetch_add(1);
    } else if (why->empty()) {
      c = NewConnection(fd, now, this);
      c->peer.uid = uid;
      c->identity = identity;
      sh_.CountAdmitted(*c);
    }
  }
  if (!why->empty()) {
    sh_.refused.fetch_add(1);
    LimitedLog(sh_.refusal_lines, now, "refused a requester (uid %u, %s): %s", uid,
               identity.c_str(), why->c_str());
    close(fd);
    return false;
  }
  if (!Keep(c)) {
    *why = "the host cannot watch one more connection";
    return false;
  }
  return true;
}

}  // namespace emu::host
