// The retrieval lease: one retrieval at a time hands chunk requests to the module, because
// the module reads every retrieval's chunks from the one work file that the last chunk 0
// filled. See Transport::LeaseBlocks in transport.h.
#include <openssl/ssl.h>
#include <sys/ioctl.h>

#include <algorithm>

#include "rassrd/platform/bytes.h"
#include "emu/host/message_codes.h"
#include "emu/host/transport.h"
#include "emu/host/waiting_requests.h"
#include "rassrd/platform/memory.h"

namespace emu::host {

bool Transport::NothingUnread(const Connection& c) {
  if (c.reading || !c.in.empty() || (c.tls != nullptr && SSL_pending(c.tls) > 0)) return false;
  int unread = 0;
  return ioctl(c.fd, FIONREAD, &unread) == 0 && unread == 0;
}

bool Transport::LeaseBlocks(const Connection& c) const {
  u16 index = 0;
  if (c.requests.empty() || !IsChunkRequest(c.requests.front(), &index)) return false;
  return lease_holder_ != c.sender || lease_expired_;
}

bool Transport::LeaseAdmit(const ConnPtr& c, Clock::time_point now, std::vector<u8*>* completed) {
  u16 index = 0;
  if (!IsChunkRequest(c->requests.front(), &index)) return true;
  if (lease_holder_ == c->sender) {
    if (!lease_expired_) return true;
    LeaseLapse(*c, "held it past lease_hold_ms while others waited", now, completed);
  }
  if (c->lease_lost) {
    if (index != 0) {
      // Its retrieval's work file now holds another's file: this chunk is never handed over,
      // and the requester, told by the closed connection, starts again.
      LimitedLog(closure_lines_, now,
                 "closed requester #%u (uid %u): its retrieval lost the station's work file to "
                 "another while idle or held long, and it asked for chunk %u",
                 c->sender, c->peer.uid, index);
      c->requests.clear();
      c->request_bytes = 0;
      c->in.clear();
      c->read_closed = true;
      Settle(c, completed);
      return false;
    }
    c->lease_lost = false;  // a new retrieval
  }
  if (lease_holder_ == 0 && lease_waiters_.empty() && lease_lock_.TryTake()) {
    lease_holder_ = c->sender;
    lease_taken_ = lease_last_ = now;
    return true;
  }
  if (!c->lease_waiting) {
    c->lease_waiting = true;
    lease_waiters_.push_back(c);
    if (c->notices) {
      EnqueueNotice(*c, KindOf(c->requests.front()).correlation, NoticeKind::kLeaseWait);
      Flush(*c, now, completed);
    }
  }
  return false;
}

void Transport::LeaseAfterHandOver(Connection& c, const std::vector<u8>& buffer,
                                   const std::vector<u8*>& sends, Clock::time_point now,
                                   std::vector<u8*>* completed) {
  if (lease_holder_ != c.sender) return;
  u16 index = 0;
  bool ends = c.dead;
  if (IsChunkRequest(buffer, &index)) {
    lease_last_ = now;
    bool answered = false;
    for (u8* send : sends) {
      if (GetU32(send + kMbSender) != c.sender) continue;
      answered = true;
      const auto* response = static_cast<const u8*>(FarToFlat(GetU32(send + kMbData)));
      if (EndsRetrieval({response, GetU16(send + kMbDataLength)})) ends = true;
    }
    // A chunk request that got no response (refused, no memory) ends nothing the requester
    // can go on with.
    if (!answered) ends = true;
  }
  if (ends) {
    LeaseRelease(now, completed);
    return;
  }
  if (lease_waiters_.empty()) return;
  // While others wait: held past its time, it lapses once the chunk being handed over has
  // been answered and it has asked for nothing more; one that leaves its answers unread
  // (up to its bound, or with nothing more asked) holds the lease for nothing.
  std::size_t made = 0;
  for (u8* send : sends) made += GetU32(send + kMbSender) == c.sender ? 1 : 0;
  const bool asks_nothing = c.requests.empty() && NothingUnread(c);
  if (lease_expired_ ||
      (asks_nothing && now - lease_taken_ >= std::chrono::milliseconds(cfg_.lease_hold_ms))) {
    LeaseLapse(c, "held it past lease_hold_ms while others waited", now, completed);
  } else if (!MayHandOver(c) || (asks_nothing && c.out.size() > made)) {
    LeaseLapse(c, "left its answers unread while others waited", now, completed);
  }
}

void Transport::LeaseRelease(Clock::time_point now, std::vector<u8*>* completed) {
  lease_holder_ = 0;
  lease_expired_ = false;
  lease_lock_.Release();
  LeaseGrantNext(now, completed);
}

void Transport::LeaseLapse(Connection& holder, const char* why, Clock::time_point now,
                           std::vector<u8*>* completed) {
  ++counts_.leases_lapsed;
  if (!lease_waiters_.empty()) holder.lease_lost = true;
  LimitedLog(closure_lines_, now,
             "the retrieval of requester #%u (uid %u) lost the retrieval lease: it %s",
             holder.sender, holder.peer.uid, why);
  LeaseRelease(now, completed);
}

void Transport::LeaseGrantNext(Clock::time_point now, std::vector<u8*>* completed) {
  while (!lease_waiters_.empty() && lease_waiters_.front()->dead) lease_waiters_.pop_front();
  if (lease_holder_ != 0 || lease_waiters_.empty() || stopping_ || !lease_lock_.TryTake()) return;
  const ConnPtr next = std::move(lease_waiters_.front());
  lease_waiters_.pop_front();
  next->lease_waiting = false;
  lease_holder_ = next->sender;
  lease_taken_ = lease_last_ = now;
  if (next->notices && !next->requests.empty()) {
    EnqueueNotice(*next, KindOf(next->requests.front()).correlation, NoticeKind::kLeaseTaken);
    Flush(*next, now, completed);
  }
  Settle(next, completed);
}

void Transport::LeaseSweep(Clock::time_point now, std::vector<u8*>* completed) {
  std::erase_if(lease_waiters_, [](const ConnPtr& w) { return w->dead.load(); });
  if (lease_holder_ != 0) {
    const auto it = conns_.find(lease_holder_);
    Connection* holder = it == conns_.end() ? nullptr : it->second.get();
    if (holder == nullptr || (holder->dead && !holder->in_flight)) {
      LeaseRelease(now, completed);
    } else if (!holder->dead && !holder->in_flight) {
      const bool idle = holder->requests.empty() &&
                        now - lease_last_ >= std::chrono::milliseconds(cfg_.lease_idle_ms);
      const bool long_held = !lease_waiters_.empty() &&
                             now - lease_taken_ >= std::chrono::milliseconds(cfg_.lease_hold_ms);
      if (idle) {
        LeaseLapse(*holder, "asked for no chunk within lease_idle_ms", now, completed);
      } else if (long_held) {
        LeaseLapse(*holder, "held it past lease_hold_ms while others waited", now, completed);
      }
    } else if (!lease_waiters_.empty() &&
               now - lease_taken_ >= std::chrono::milliseconds(cfg_.lease_hold_ms)) {
      lease_expired_ = true;  // lapses when the chunk being handed over has been answered
    }
  }
  LeaseGrantNext(now, completed);
}

}  // namespace emu::host
