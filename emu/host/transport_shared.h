// What the event loops of one transport share: the promises that span requesters. Each part
// has a small lock of its own, or is an atomic, so that a loop takes one only for the rare step
// that changes it (an admission, a closed connection, a retrieval's lease) and never for a
// quick request's hand-over. The locks are taken in this order, never the other way: a loop's
// own lock, then lease_mu, then mu, then log_mu; a loop's inbox lock is taken last of all.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "emu/host/connection.h"
#include "emu/host/line_limiter.h"
#include "emu/host/tls_server.h"
#include "emu/host/transport_config.h"
#include "emu/os/retrieval_lock.h"

namespace emu::host {

class EventLoop;
using ConnPtr = std::shared_ptr<Connection>;

// Hands one message buffer (its prefix already the requester's uid) to the mailslot, on a
// worker thread, in a MessageBlock carrying sender.
// Returns the incoming block's return code as the module left it (kMessageNotAccepted: the
// security check refused the message).
using MessageSink = std::function<u16(u32 sender, const std::vector<u8>& buffer)>;

struct TransportShared {
  TransportShared(TransportConfig config, MessageSink message_sink);

  const TransportConfig cfg;
  const MessageSink sink;
  std::vector<EventLoop*> loops;  // set before the threads start, fixed from then on

  // The listeners and the TCP sessions' keys: the first loop's.
  TlsServer tls;
  int listen_fd = -1;
  int tcp_fd = -1;
  u32 tcp_port = 0;

  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> waiting_total{0};  // out_bytes of every connection
  std::atomic<std::uint64_t> waiting_total_max{0};
  std::atomic<std::uint64_t> sends_outstanding{0};
  std::atomic<u32> in_flight{0};  // requesters with a message being handed over, on any loop
  std::atomic<std::uint64_t> accepted{0};
  std::atomic<std::uint64_t> refused{0};
  std::atomic<std::uint64_t> handshakes_refused{0};
  std::atomic<std::uint64_t> uid_refused{0};

  // Admission and sender values, under mu. senders holds every connection a loop keeps (or
  // one is handing to another), so a sender value is never reused while it is kept.
  mutable std::mutex mu;
  u32 admitted = 0;  // live admitted requesters, both roads
  std::unordered_map<uid_t, u32> admitted_by_uid;
  std::unordered_map<u32, ConnPtr> senders;
  u32 next_sender = 1;

  // Log lines about refused and closed requesters, under log_mu.
  mutable std::mutex log_mu;
  LineLimiter refusal_lines;  // strangers: refused connections and handshakes
  LineLimiter closure_lines;  // admitted requesters closed for breaking the rules
  std::uint64_t lines_dropped = 0;

  // The retrieval lease (retrieval_lease.cpp), under lease_mu, which its steps take again
  // when one calls another (a grant that closes a requester that held the lease). holder and
  // expired are read without it by the loops' turns.
  mutable std::recursive_mutex lease_mu;
  emu::RetrievalLock lease_lock;
  std::atomic<u32> lease_holder{0};        // 0 when no requester here holds it
  std::atomic<bool> lease_expired{false};  // lapses once the holder's hand-over returns
  u32 lease_uid = 0;
  Clock::time_point lease_taken;
  Clock::time_point lease_last;       // the holder's last chunk answered
  std::deque<ConnPtr> lease_waiters;  // of any loop
  std::uint64_t leases_lapsed = 0;

  // A sender value no kept connection has, taken for c (which loop keeps it); under mu.
  u32 TakeSender(const ConnPtr& c);
  // Gives c's sender value back once no response for it can come any more.
  void GiveSender(const Connection& c);
  // The connection kept under sender and, in *loop, the loop that keeps it now; nullptr when
  // none is. Takes mu.
  ConnPtr Find(u32 sender, EventLoop** loop) const;
  // Whether one more requester of uid may be admitted; the reason in *why when not. Under mu.
  enum class Room { kFree, kAllTaken, kUidTaken };
  Room RoomFor(uid_t uid, std::string* why) const;
  // Counts c among the admitted requesters (and those of its uid); Uncount gives it back.
  void CountAdmitted(Connection& c);
  void Uncount(Connection& c);
};

}  // namespace emu::host
