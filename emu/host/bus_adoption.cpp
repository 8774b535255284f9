// Requesters that come through another road than srd.sock or TCP: the fleet's bus hands each
// of its requesters over as one end of a socket pair, with the uid its operator maps to. From
// then on the host treats it as a srd.sock requester of that uid: the same admission limits,
// order, turns, notices and retrieval lease.
#include <sys/epoll.h>
#include <unistd.h>

#include "emu/host/transport.h"

namespace emu::host {

bool Transport::Adopt(int fd, uid_t uid, const std::string& identity, std::string* why) {
  std::lock_guard<std::mutex> lock(mu_);
  const Clock::time_point now = Clock::now();
  if (!started_ || stopping_) {
    *why = "the host is not serving";
  } else if (RoomFor(uid, why) == Room::kUidTaken) {
    ++counts_.uid_refused;
  }
  if (!why->empty()) {
    ++counts_.refused;
    LimitedLog(refusal_lines_, now, "refused a requester (uid %u, %s): %s", uid, identity.c_str(),
               why->c_str());
    close(fd);
    return false;
  }
  const ConnPtr c = Register(fd, now);
  if (c == nullptr) {
    *why = "the host cannot watch one more connection";
    close(fd);
    return false;
  }
  c->peer.uid = uid;
  c->identity = identity;
  CountAdmitted(*c);
  return true;
}

}  // namespace emu::host
