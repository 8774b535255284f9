// The retrieval lease: one retrieval at a time hands chunk requests to the module, because
// the module reads every retrieval's chunks from the one work file that the last chunk 0
// filled. See EventLoop::LeaseBlocks in event_loop.h. Its state is the transport's
// (TransportShared), under lease_mu; each loop sees to the holder and waiters it keeps.
#include <openssl/ssl.h>
#include <sys/ioctl.h>

#include <algorithm>

#include "rassrd/platform/bytes.h"
#include "emu/host/message_codes.h"
#include "emu/host/event_loop.h"
#include "emu/host/waiting_requests.h"
#include "rassrd/platform/memory.h"

namespace emu::host {

bool EventLoop::NothingUnread(const Connection& c) {
  if (c.reading || !c.in.empty() || (c.tls != nullptr && SSL_pending(c.tls) > 0)) return false;
  int unread = 0;
  return ioctl(c.fd, FIONREAD, &unread) == 0 && unread == 0;
}

bool EventLoop::LeaseBlocks(const Connection& c) const {
  u16 index = 0;
  if (c.requests.empty() || !IsChunkRequest(c.requests.front(), &index)) return false;
  return sh_.lease_holder.load() != c.sender || sh_.lease_expired.load();
}

bool EventLoop::LeaseAdmit(const ConnPtr& c, Clock::time_point now, std::vector<u8*>* completed) {
  u16 index = 0;
  if (!IsChunkRequest(c->requests.front(), &index)) return true;
  if (index == 0) c->retrieval_over = false;
  if (c->retrieval_over && c->asks_ahead) {
    // A requester may ask for the next chunks before the last has come. Those that follow the
    // end of its retrieval would read a work file the station has deleted, or another
    // retrieval's, and would put a failure in the station's error log for a request that only
    // came too early: they get no response, and a notice says so.
    // (Asking ahead asks for notices too.)
    const RequestKind kind = KindOf(c->PopRequest());
    EnqueueNotice(*c, kind.correlation, NoticeKind::kNoResponse);
    Flush(*c, now, completed);
    Settle(c, completed);
    return false;
  }
  std::lock_guard<std::recursive_mutex> lease(sh_.lease_mu);
  if (sh_.lease_holder.load() == c->sender) {
    if (!sh_.lease_expired.load()) return true;
    LeaseLapse(*c, "held it past lease_hold_ms while others waited", now, completed);
  }
  if (c->lease_lost) {
    if (index != 0) {
      // Its retrieval's work file now holds another's file: this chunk is never handed over,
      // and the requester, told by the closed connection, starts again.
      LimitedLog(sh_.closure_lines, now,
                 "closed requester #%u (uid %u): its retrieval lost the station's work file to "
                 "another while idle or held long, and it asked for chunk %u",
                 c->sender, c->peer.uid, index);
      c->requests.clear();
      c->requests_read.clear();
      c->request_bytes = 0;
      c->in.clear();
      c->read_closed = true;
      Settle(c, completed);
      return false;
    }
    c->lease_lost = false;  // a new retrieval
  }
  if (sh_.lease_holder.load() == 0 && sh_.lease_waiters.empty() && sh_.lease_lock.TryTake()) {
    sh_.lease_holder.store(c->sender);
    sh_.lease_uid = static_cast<u32>(c->peer.uid);
    sh_.lease_taken = sh_.lease_last = now;
    return true;
  }
  if (!c->lease_waiting) {
    // In the order the host read the requests, whichever loops read them.
    c->lease_waiting = true;
    c->lease_asked = std::max(c->requests_read.front(), c->handed_over);
    std::deque<ConnPtr>& waiters = sh_.lease_waiters;
    const auto later = std::upper_bound(
        waiters.begin(), waiters.end(), c->lease_asked,
        [](Clock::time_point asked, const ConnPtr& w) { return asked < w->lease_asked; });
    waiters.insert(later, c);

    if (c->notices) {
      EnqueueNotice(*c, KindOf(c->requests.front()).correlation, NoticeKind::kLeaseWait);
      Flush(*c, now, completed);
    }
  }
  return false;
}

void EventLoop::LeaseAfterHandOver(Connection& c, const std::vector<u8>& buffer,
                                   const std::vector<u8*>& sends, Clock::time_point now,
                                   std::vector<u8*>* completed) {
  // Only c's own loop gives c the lease while c is not waiting for it, so the look without
  // the lock is enough for every hand-over of a requester that does not hold it.
  if (sh_.lease_holder.load() != c.sender) return;
  std::lock_guard<std::recursive_mutex> lease(sh_.lease_mu);
  u16 index = 0;
  bool ends = c.dead;
  if (IsChunkRequest(buffer, &index)) {
    sh_.lease_last = now;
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
    c.retrieval_over = true;
    LeaseRelease(c.sender, now, completed);
    return;
  }
  if (sh_.lease_waiters.empty()) return;
  // While others wait: held past its time, it lapses once the chunk being handed over has
  // been answered and it has asked for nothing more; one that leaves its answers unread
  // (up to its bound, or with nothing more asked) holds the lease for nothing. The answers a
  // turn holds back (see Hold) are not left unread unless its socket takes no more: they go out
  // at its end.
  std::size_t made = 0;
  for (u8* send : sends) made += GetU32(send + kMbSender) == c.sender ? 1 : 0;
  const bool asks_nothing = c.requests.empty() && NothingUnread(c);
  if (sh_.lease_expired.load() ||
      (asks_nothing && now - sh_.lease_taken >= std::chrono::milliseconds(cfg_.lease_hold_ms))) {
    LeaseLapse(c, "held it past lease_hold_ms while others waited", now, completed);
  } else if (!MayHandOver(c) ||
             (asks_nothing && c.out.size() > made && (!c.held || c.write_blocked))) {
    LeaseLapse(c, "left its answers unread while others waited", now, completed);
  }
}

void EventLoop::LeaseRelease(u32 holder, Clock::time_point now, std::vector<u8*>* completed) {
  if (sh_.lease_holder.load() != holder) return;
  std::lock_guard<std::recursive_mutex> lease(sh_.lease_mu);
  if (sh_.lease_holder.load() != holder) return;
  sh_.lease_holder.store(0);
  sh_.lease_expired.store(false);
  sh_.lease_lock.Release();
  LeaseGrantNext(now, completed);
}

void EventLoop::LeaseLapse(Connection& holder, const char* why, Clock::time_point now,
                           std::vector<u8*>* completed) {
  std::lock_guard<std::recursive_mutex> lease(sh_.lease_mu);
  ++sh_.leases_lapsed;
  if (!sh_.lease_waiters.empty()) holder.lease_lost = true;
  LimitedLog(sh_.closure_lines, now,
             "the retrieval of requester #%u (uid %u) lost the retrieval lease: it %s",
             holder.sender, holder.peer.uid, why);
  LeaseRelease(holder.sender, now, completed);
}

void EventLoop::LeaseGrantNext(Clock::time_point now, std::vector<u8*>* completed) {
  std::lock_guard<std::recursive_mutex> lease(sh_.lease_mu);
  std::deque<ConnPtr>& waiters = sh_.lease_waiters;
  while (!waiters.empty() && waiters.front()->dead) waiters.pop_front();
  if (sh_.lease_holder.load() != 0 || waiters.empty() || sh_.stopping.load() ||
      !sh_.lease_lock.TryTake()) {
    return;
  }
  const ConnPtr next = std::move(waiters.front());
  waiters.pop_front();
  sh_.lease_holder.store(next->sender);
  sh_.lease_uid = static_cast<u32>(next->peer.uid);
  sh_.lease_taken = sh_.lease_last = now;
  if (next->loop == this) {
    LeaseGranted(next, now, completed);
    return;
  }
  // A waiter of another loop: that loop tells it and queues it.
  {
    std::lock_guard<std::mutex> inbox(next->loop->inbox_mu_);
    next->loop->granted_.push_back(next);
  }
  next->loop->Wake();
}

void EventLoop::LeaseGranted(const ConnPtr& next, Clock::time_point now,
                             std::vector<u8*>* completed) {
  next->lease_waiting = false;
  if (next->dead) {
    // Closed after it was granted the lease, before its loop could tell it.
    LeaseRelease(next->sender, now, completed);
    return;
  }
  if (next->notices && !next->requests.empty()) {
    EnqueueNotice(*next, KindOf(next->requests.front()).correlation, NoticeKind::kLeaseTaken);
    Flush(*next, now, completed);
  }
  Settle(next, completed);
}

void EventLoop::LeaseSweep(Clock::time_point now, std::vector<u8*>* completed) {
  std::lock_guard<std::recursive_mutex> lease(sh_.lease_mu);
  std::erase_if(sh_.lease_waiters, [](const ConnPtr& w) { return w->dead.load(); });
  const u32 holder_sender = sh_.lease_holder.load();
  if (holder_sender != 0) {
    const auto it = conns_.find(holder_sender);
    Connection* holder = it == conns_.end() ? nullptr : it->second.get();
    bool kept = holder != nullptr;
    if (!kept) {
      // Another loop's requester (that loop sees to it), or one no loop keeps any more.
      std::lock_guard<std::mutex> shared(sh_.mu);
      kept = sh_.senders.count(holder_sender) != 0;
    }
    if (!kept || (holder != nullptr && holder->dead && !holder->in_flight)) {
      LeaseRelease(holder_sender, now, completed);
    } else if (holder != nullptr && !holder->dead && !holder->in_flight) {
      const bool idle = holder->requests.empty() &&
                        now - sh_.lease_last >= std::chrono::milliseconds(cfg_.lease_idle_ms);
      const bool long_held = !sh_.lease_waiters.empty() &&
                             now - sh_.lease_taken >= std::chrono::milliseconds(cfg_.lease_hold_ms);
      // Full of answers it does not read, it hands nothing over any more, so no hand-over's
      // end would see it hold the lease for nothing once others have come to wait.
      const bool unread = !sh_.lease_waiters.empty() && !MayHandOver(*holder);
      if (idle) {
        LeaseLapse(*holder, "asked for no chunk within lease_idle_ms", now, completed);
      } else if (long_held) {
        LeaseLapse(*holder, "held it past lease_hold_ms while others waited", now, completed);
      } else if (unread) {
        LeaseLapse(*holder, "left its answers unread while others waited", now, completed);
      }
    } else if (holder != nullptr && !sh_.lease_waiters.empty() &&
               now - sh_.lease_taken >= std::chrono::milliseconds(cfg_.lease_hold_ms)) {
      sh_.lease_expired.store(true);  // lapses when the chunk being handed over has been answered
    }
  }
  LeaseGrantNext(now, completed);
}

}  // namespace emu::host
