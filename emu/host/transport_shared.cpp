/*
 * Keeps the records the event loops share: which connection holds which sender value, and how many
 * requesters are admitted, in total and per user id. RoomFor reserves nothing, so mu must stay
 * held from it through CountAdmitted, or two loops could both take the last place. Find locks mu
 * itself and must not be called with it held.
 */
#include "emu/host/transport_shared.h"

#include "emu/host/transport_tags.h"

namespace emu::host {

TransportShared::TransportShared(TransportConfig config, MessageSink message_sink)
    : cfg(std::move(config)),
      sink(std::move(message_sink)),
      refusal_lines("refused requesters and handshakes", kLogBurst, kLogInterval),
      closure_lines("requesters closed for their time-outs or frames", kLogBurst, kLogInterval) {}

u32 TransportShared::TakeSender(const ConnPtr& c) {
  u32 s;
  do {
    // After 4294967295 the counter wraps to 0, which is skipped because lease_holder uses 0 for no
    // holder.
    s = next_sender++;
  } while (s == 0 || senders.count(s) != 0);
  c->sender = s;
  senders.emplace(s, c);
  return s;
}

void TransportShared::GiveSender(const Connection& c) {
  const auto it = senders.find(c.sender);
  // The pointer comparison keeps c from erasing an entry that belongs to another connection.
  if (it != senders.end() && it->second.get() == &c) senders.erase(it);
}

ConnPtr TransportShared::Find(u32 sender, EventLoop** loop) const {
  std::lock_guard<std::mutex> lock(mu);
  const auto it = senders.find(sender);
  if (it == senders.end()) return nullptr;
  *loop = it->second->loop;
  return it->second;
}

TransportShared::Room TransportShared::RoomFor(uid_t uid, std::string* why) const {
  if (admitted >= cfg.max_connections) {
    *why = "already " + std::to_string(cfg.max_connections) + " requesters are connected";
    return Room::kAllTaken;
  }
  const auto it = admitted_by_uid.find(uid);
  if (it != admitted_by_uid.end() && it->second >= cfg.max_connections_per_uid) {
    *why = "already " + std::to_string(cfg.max_connections_per_uid) + " requesters of user id " +
           std::to_string(uid) + " are connected";
    return Room::kUidTaken;
  }
  return Room::kFree;
}

void TransportShared::CountAdmitted(Connection& c) {
  c.admitted = true;
  ++admitted;
  ++admitted_by_uid[c.peer.uid];
  accepted.fetch_add(1);
}

void TransportShared::Uncount(Connection& c) {
  // A second call does nothing, so no place is given back twice.
  if (!c.admitted) return;
  c.admitted = false;
  --admitted;
  // Found only if peer.uid is unchanged since CountAdmitted.
  const auto it = admitted_by_uid.find(c.peer.uid);
  if (--it->second == 0) admitted_by_uid.erase(it);
}

}  // namespace emu::host
