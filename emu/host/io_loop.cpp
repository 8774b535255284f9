// A loop, run by one thread at a time (its I/O thread): accepting (the first loop), reading
// frames, writing responses and closing connections, then the quick requesters' turns
// (loop_turns.cpp). It never blocks on a requester; everything it does with one is
// non-blocking.
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "emu/host/frame_reader.h"
#include "emu/host/host_log.h"
#include "rassrd/platform/bytes.h"
#include "emu/host/event_loop.h"
#include "emu/host/transport_tags.h"

namespace emu::host {
namespace {

constexpr int kMaxEvents = 64;
constexpr int kTickMs = 100;
constexpr std::size_t kMaxIov = 64;

long long Ms(Clock::duration d) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

bool EventLoop::IoLoop() {
  t_runs_loop = this;
  epoll_event events[kMaxEvents];
  std::vector<ConnPtr> to_read;
  bool done = false;
  bool more = false;        // requesters wait for the loop's turns: look at the sockets, not sleep
  bool look_again = false;  // a retrieval's or a TCP requester's next request is due (kLookAgain)
  while (!done) {
    const int n = epoll_wait(epoll_fd_, events, kMaxEvents, more || look_again ? 0 : kTickMs);
    // Nothing yet: the processor goes to whoever waits for it (the requester, on a busy
    // machine) before the loop looks again.
    if (n == 0 && look_again) sched_yield();
    std::vector<u8*> completed;
    to_read.clear();
    std::unique_lock<std::mutex> lock(mu_);
    Clock::time_point now = Clock::now();
    for (int i = 0; i < n; ++i) {
      const std::uint64_t tag = events[i].data.u64;
      if (tag == kListenerTag) {
        AcceptAll(now, &completed);
      } else if (tag == kTcpListenerTag) {
        AcceptTcp(now);
      } else if (tag == kHoldTimerTag) {
        FlushOldHeld(now, &completed);
      } else if (tag == kWakeTag) {
        std::uint64_t count;
        if (read(wake_fd_, &count, sizeof count) < 0) count = 0;
        wake_pending_.store(false);
      } else {
        HandleEvent(static_cast<u32>(tag), events[i].events, now, &completed, &to_read);
      }
    }
    TakeInbox(now, &completed);
    // Each requester is answered as soon as it has been read, before the next is read, as an
    // echo would: the kernel wakes a requester asleep in its receive when its requests are
    // taken, and its answers then go out while it is still awake, without a second wake-up a
    // round later. Its bytes are received without the lock, so the workers are not held up by
    // this thread's reads; one requester is marked reading at a time, so that a loop that
    // takes over in a hand-over here reads the others itself.
    if (read_buffer_ == nullptr) read_buffer_ = std::make_unique_for_overwrite<u8[]>(kReadChunk);
    for (const ConnPtr& c : to_read) {
      if (c->dead || c->reading || c->read_closed) continue;
      c->reading = true;
      c->arrived = read_buffer_.get();
      lock.unlock();
      Receive(*c);
      lock.lock();
      FinishRead(c, Clock::now(), &completed);
      if (!LoopTurns(lock, &completed)) {
        lock.unlock();
        for (u8* send : completed) Complete(send);
        return false;
      }
    }
    if (now >= next_sweep_) {
      Sweep(now, &completed);
      next_sweep_ = now + kSweepInterval;
    }
    if (stopping_) {
      if (index_ == 0) CloseListener();
      if (Drained(now)) {
        std::vector<ConnPtr> all;
        for (const auto& [sender, c] : conns_) all.push_back(c);
        for (const ConnPtr& c : all) Kill(*c, &completed);
        done = true;
      }
    }
    const bool still_loop = LoopTurns(lock, &completed);
    more = !runq_.empty();
    look_again = Clock::now() < look_again_until_;
    lock.unlock();
    for (u8* send : completed) Complete(send);
    if (!still_loop) return false;
  }
  return true;
}

void EventLoop::Receive(Connection& c) {
  do {
    c.arrived_count = recv(c.fd, c.arrived, kReadChunk, MSG_DONTWAIT);
  } while (c.arrived_count < 0 && errno == EINTR);
  c.arrived_error = c.arrived_count < 0 ? errno : 0;
}

void EventLoop::FinishRead(const ConnPtr& c, Clock::time_point now, std::vector<u8*>* completed) {
  c->reading = false;
  if (c->kill_when_read) {
    c->kill_when_read = false;
    Kill(*c, completed);
  }
  if (c->dead) return;
  TakeReceived(*c, now, completed);
  if (!c->dead) Settle(c, completed);
}

void EventLoop::TakeReceived(Connection& c, Clock::time_point now, std::vector<u8*>* completed) {
  if (c.arrived_count > 0) {
    if (c.in.empty()) c.frame_started = now;
    c.in.insert(c.in.end(), c.arrived, c.arrived + c.arrived_count);
    c.last_in = c.last_activity = now;
  } else if (c.arrived_count == 0) {
    c.read_closed = true;
  } else if (c.arrived_error != EAGAIN && c.arrived_error != EWOULDBLOCK) {
    Kill(c, completed);
  }
}

void EventLoop::CloseListener() {
  for (int* fd : {&sh_.listen_fd, &sh_.tcp_fd}) {
    if (*fd < 0) continue;
    epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, *fd, nullptr);
    close(*fd);
    *fd = -1;
  }
}

// Every loop drains until no hand-over runs on any of them, since a hand-over may answer a
// requester of another loop, and then until what it has posted here is taken.
bool EventLoop::Drained(Clock::time_point now) {
  bool pending_out = false;
  for (const auto& [sender, c] : conns_) {
    if (c->in_flight) {
      drain_until_ = now + kDrainAfterLast;
      return false;
    }
    pending_out = pending_out || (!c->dead && !c->out.empty());
  }
  if (sh_.in_flight.load() > 0) {
    drain_until_ = now + kDrainAfterLast;
    return false;
  }
  {
    std::lock_guard<std::mutex> inbox(inbox_mu_);
    if (!arrivals_.empty() || !posted_.empty() || !orphans_.empty() || !granted_.empty()) {
      return false;
    }
  }
  return !pending_out || now >= drain_until_;
}

void EventLoop::AcceptAll(Clock::time_point now, std::vector<u8*>* completed) {
  while (sh_.listen_fd >= 0) {
    const int fd = accept4(sh_.listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOMEM || errno == ENOBUFS) {
        // Out of descriptors: stop taking requesters until the next sweep, not spin.
        LimitedLog(sh_.refusal_lines, now, "cannot accept a requester now: %s",
                   std::strerror(errno));
        epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, sh_.listen_fd, nullptr);
        listener_paused_ = true;
      }
      return;
    }
    PeerIdentity who;
    std::string why;
    ConnPtr c;
    if (!PeerIdentityOf(fd, &who)) {
      why = "its credentials cannot be read";
    } else if (PeerAdmitted(fd, cfg_, who, &why)) {
      std::lock_guard<std::mutex> shared(sh_.mu);
      if (sh_.RoomFor(who.uid, &why) == TransportShared::Room::kUidTaken) {
        sh_.uid_refused.fetch_add(1);
      } else if (why.empty()) {
        // Counted before another loop may see it, so no other admission passes the limits.
        c = NewConnection(fd, now, Fewest());
        c->peer = who;
        sh_.CountAdmitted(*c);
      }
    }
    if (!why.empty()) {
      LimitedLog(sh_.refusal_lines, now, "refused a requester (uid %u, gid %u, pid %d): %s",
                 who.uid, who.gid, static_cast<int>(who.pid), why.c_str());
      close(fd);
      sh_.refused.fetch_add(1);
      continue;
    }
    if (c->loop == this) {
      // Read at once, as another loop reads the connections handed to it, so that requests
      // are read in the order their requesters came whichever loop keeps them.
      if (Keep(c)) {
        ReadFrom(*c, now, completed);
        Settle(c, completed);
      }
      continue;
    }
    // The hand-over between loops: the connection is the other loop's from here on.
    {
      std::lock_guard<std::mutex> inbox(c->loop->inbox_mu_);
      c->loop->arrivals_.push_back(c);
    }
    c->loop->Wake();
  }
}

EventLoop* EventLoop::Fewest() {
  EventLoop* fewest = this;
  for (EventLoop* loop : sh_.loops) {
    if (loop->Load() < fewest->Load()) fewest = loop;
  }
  return fewest;
}

ConnPtr EventLoop::NewConnection(int fd, Clock::time_point now, EventLoop* to) {
  auto c = std::make_shared<Connection>();
  c->loop = to;
  c->loop->load_.fetch_add(1, std::memory_order_relaxed);
  c->fd = fd;
  c->interest = EPOLLIN | EPOLLRDHUP;
  c->last_in = c->last_activity = c->last_write = now;
  c->accepted = Clock::now();  // this requester's place among those accepted in this round
  sh_.TakeSender(c);
  return c;
}

bool EventLoop::Keep(const ConnPtr& c) {
  epoll_event ev{c->interest, {.u64 = c->sender}};
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c->fd, &ev) != 0) {
    if (c->tls != nullptr) SSL_free(c->tls);
    c->tls = nullptr;
    close(c->fd);
    c->fd = -1;
    c->dead = true;
    load_.fetch_sub(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> shared(sh_.mu);
    sh_.Uncount(*c);
    sh_.GiveSender(*c);
    return false;
  }
  conns_.emplace(c->sender, c);
  return true;
}

void EventLoop::Rehome(const ConnPtr& c) {
  EventLoop* to = Fewest();
  if (to == this || to->Load() + 1 >= Load()) return;
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c->fd, nullptr);
  conns_.erase(c->sender);
  std::erase(handshake_order_, c);
  load_.fetch_sub(1, std::memory_order_relaxed);
  to->load_.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> shared(sh_.mu);
    c->loop = to;
  }
  {
    std::lock_guard<std::mutex> inbox(to->inbox_mu_);
    to->arrivals_.push_back(c);
  }
  to->Wake();
}

void EventLoop::Forget(const Connection& c) {
  std::lock_guard<std::mutex> shared(sh_.mu);
  sh_.GiveSender(c);
  const auto it = conns_.find(c.sender);
  if (it != conns_.end() && it->second.get() == &c) {
    conns_.erase(it);
    load_.fetch_sub(1, std::memory_order_relaxed);
  }
}

void EventLoop::LimitedLog(LineLimiter& limit, Clock::time_point now, const char* format, ...) {
  std::lock_guard<std::mutex> log(sh_.log_mu);
  if (!limit.Admit(now)) {
    ++sh_.lines_dropped;
    return;
  }
  char text[768];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  const std::uint64_t left_out = limit.TakeLeftOut();
  if (left_out == 0) {
    HostLog("%s", text);
  } else {
    HostLog("%s (%llu more lines about %s were left out before this one)", text,
            static_cast<unsigned long long>(left_out), limit.topic());
  }
}

void EventLoop::ReportLeftOut(LineLimiter& limit, Clock::time_point now) {
  std::lock_guard<std::mutex> log(sh_.log_mu);
  if (!limit.HasLeftOut() || !limit.Admit(now)) return;
  HostLog("left out %llu lines about %s (%u are written at once, then one a second)",
          static_cast<unsigned long long>(limit.TakeLeftOut()), limit.topic(), kLogBurst);
}

void EventLoop::HandleEvent(u32 sender, u32 events, Clock::time_point now,
                            std::vector<u8*>* completed, std::vector<ConnPtr>* to_read) {
  const auto it = conns_.find(sender);
  if (it == conns_.end() || it->second->dead || it->second->failed) return;
  const ConnPtr c = it->second;
  if (c->handshaking) {
    Handshake(*c, now);
    if (c->handshaking || c->failed) return;
    Rehome(c);
    if (c->loop != this) return;  // read by its new loop at once
    events |= EPOLLIN;            // a request may follow the handshake at once
  }
  if ((events & (EPOLLERR | EPOLLHUP)) != 0) {
    // Gone both ways: nobody is left to read a response.
    Kill(*c, completed);
    return;
  }
  if ((events & (EPOLLIN | EPOLLRDHUP)) != 0 && !c->reading && !c->read_closed) {
    if (c->tls == nullptr) {
      to_read->push_back(c);  // received without the lock, then finished by FinishRead
    } else {
      ReadFrom(*c, now, completed);
    }
  }
  if ((events & EPOLLOUT) != 0) Flush(*c, now, completed);
  Settle(c, completed);
}

void EventLoop::ReadFrom(Connection& c, Clock::time_point now, std::vector<u8*>* completed) {
  if (c.dead || c.read_closed) return;
  if (c.tls != nullptr) {
    TlsRead(c, now, completed);
    return;
  }
  // Under mu_, into the buffer kept for reads under it: the lent ones may be in use.
  if (locked_read_buffer_ == nullptr) {
    locked_read_buffer_ = std::make_unique_for_overwrite<u8[]>(kReadChunk);
  }
  c.arrived = locked_read_buffer_.get();
  Receive(c);
  TakeReceived(c, now, completed);
  c.arrived = nullptr;
}

bool EventLoop::TakeFrames(Connection& c, std::vector<u8*>* completed) {
  if (c.requests.size() >= kMaxQueuedRequests) return true;
  frames_.clear();
  const FrameScan scan = ReadFrames(c.in, kMaxQueuedRequests - c.requests.size(), &frames_);
  if (scan.refused) {
    LimitedLog(
        sh_.closure_lines, Clock::now(),
        "closed requester #%u (uid %u): a frame of %u bytes (a message buffer holds %u to %u)",
        c.sender, c.peer.uid, scan.refused_count, kMinRequestBuffer, kMaxRequestBuffer);
    Kill(c, completed);
    return false;
  }
  // The moment they were taken, not the loop's round's: waiting for the lease, they are put in
  // order with the requests other loops have read meanwhile. Those read soon after their
  // connection was accepted were sent as it connected: they count from the accept, whose order
  // is the requesters' own, and not from which loop came to read them first.
  Clock::time_point taken;
  if (!frames_.empty()) {
    taken = Clock::now();
    if (taken - c.accepted < kArrivalSlack) taken = c.accepted;
  }
  for (const std::span<const u8> frame : frames_) {
    std::vector<u8> buffer(frame.begin(), frame.end());
    // The requester's own prefix counts for nothing: the SRD tells who it is. It may ask
    // for notices with it, and say that it asks for chunks ahead.
    const u32 prefix = GetU32(buffer.data());
    if (prefix == kNoticePrefix || prefix == kAheadPrefix) c.notices = true;
    if (prefix == kAheadPrefix) c.asks_ahead = true;
    PutU32(buffer.data(), static_cast<u32>(c.peer.uid));
    c.request_bytes += buffer.size();
    c.requests.push_back(std::move(buffer));
    c.requests_read.push_back(taken);
  }
  c.in.erase(c.in.begin(), c.in.begin() + static_cast<std::ptrdiff_t>(scan.consumed));
  // The frame left begun came with the last bytes read, or later.
  if (scan.consumed > 0 && !c.in.empty()) c.frame_started = c.last_in;
  return true;
}

void EventLoop::Flush(Connection& c, Clock::time_point now, std::vector<u8*>* completed) {
  if (c.tls != nullptr && !c.handshaking && !c.failed) {
    TlsFlush(c, now, completed);
    return;
  }
  while (!c.dead && !c.out.empty()) {
    iovec iov[kMaxIov];
    std::size_t n = 0;
    for (auto it = c.out.begin(); it != c.out.end() && n + 2 <= kMaxIov; ++it) {
      if (it->done < kResponseHead) {
        iov[n++] = {it->head + it->done, kResponseHead - it->done};
        iov[n++] = {const_cast<u8*>(it->data), it->length};
      } else {
        iov[n++] = {const_cast<u8*>(it->data) + (it->done - kResponseHead),
                    it->length - (it->done - kResponseHead)};
      }
    }
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = n;
    const ssize_t sent = sendmsg(c.fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) Kill(c, completed);
      c.write_blocked = true;
      return;
    }
    c.write_blocked = false;
    auto left = static_cast<std::size_t>(sent);
    c.last_write = c.last_activity = now;
    while (left > 0) {
      OutItem& front = c.out.front();
      const std::size_t rest = kResponseHead + front.length - front.done;
      const std::size_t step = left < rest ? left : rest;
      front.done += static_cast<u32>(step);
      left -= step;
      if (front.done < kResponseHead + front.length) break;
      SentFront(c, completed);
    }
  }
}

void EventLoop::Settle(const ConnPtr& c, std::vector<u8*>* completed, bool wake_worker) {
  if (c->dead || c->handshaking || c->failed || !TakeFrames(*c, completed)) return;
  if (c->read_closed && c->requests.empty() && !c->in_flight && c->out.empty()) {
    Kill(*c, completed);  // the requester has said all and has had every answer
    return;
  }
  const bool read = !c->read_closed && !stopping_ && c->requests.size() < kMaxQueuedRequests &&
                    MayHandOver(*c) && c->in.size() < kMaxRequestBuffer + kFrameCountSize;
  // Writing is watched for only once the socket has refused some: every response queued is
  // written at once by whoever queued it, or by the I/O thread it woke.
  const u32 want =
      (read ? EPOLLIN | EPOLLRDHUP : 0U) | (c->out.empty() || !c->write_blocked ? 0U : EPOLLOUT);
  if (want != c->interest) {
    epoll_event ev{want, {.u64 = c->sender}};
    epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c->fd, &ev);
    c->interest = want;
  }
  if (!c->requests.empty() && !c->in_flight && !c->queued && !c->lease_waiting && !stopping_ &&
      MayHandOver(*c)) {
    Queue(c);
    if (wake_worker) WakeWorker();
  }
}

void EventLoop::Sweep(Clock::time_point now, std::vector<u8*>* completed) {
  if (listener_paused_ && sh_.listen_fd >= 0) {
    epoll_event ev{EPOLLIN, {.u64 = kListenerTag}};
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, sh_.listen_fd, &ev) == 0) listener_paused_ = false;
  }
  if (tcp_paused_ && sh_.tcp_fd >= 0) {
    epoll_event ev{EPOLLIN, {.u64 = kTcpListenerTag}};
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, sh_.tcp_fd, &ev) == 0) tcp_paused_ = false;
  }
  std::vector<ConnPtr> expired;
  for (const auto& [sender, c] : conns_) {
    if (c->dead) continue;
    if (c->failed) {
      if (now >= c->close_at) expired.push_back(c);
      continue;
    }
    if (c->handshaking &&
        now - c->accepted >= std::chrono::milliseconds(cfg_.handshake_timeout_ms)) {
      LimitedLog(
          sh_.refusal_lines, now,
          "closed the TCP requester from %s: it did not finish its TLS handshake within %u ms",
          c->address.c_str(), cfg_.handshake_timeout_ms);
      sh_.refused.fetch_add(1);
      sh_.handshakes_refused.fetch_add(1);
      expired.push_back(c);
      continue;
    }
    if (c->handshaking) continue;
    // A frame's time runs only while the host reads: one it has stopped reading (a full queue,
    // responses not taken) may wait in the socket through no fault of the requester.
    const bool host_reads = (c->interest & EPOLLIN) != 0;
    if (!host_reads) c->frame_started = now;
    const bool busy = c->in_flight || !c->requests.empty();
    const char* why = nullptr;
    long long after = 0;
    if (!c->out.empty() &&
        now - c->last_write >= std::chrono::milliseconds(cfg_.write_timeout_ms)) {
      why = "has not read its responses";
      after = Ms(now - c->last_write);
    } else if (host_reads && !c->in.empty() &&
               now - c->frame_started >= std::chrono::milliseconds(cfg_.frame_timeout_ms)) {
      why = "has left a frame unfinished";
      after = Ms(now - c->frame_started);
    } else if (!busy && c->out.empty() && c->in.empty() &&
               now - c->last_activity >= std::chrono::milliseconds(cfg_.idle_timeout_ms)) {
      why = "was idle";
      after = Ms(now - c->last_activity);
    }
    if (why != nullptr) {
      LimitedLog(sh_.closure_lines, now, "closed requester #%u (uid %u): it %s for %lld ms",
                 c->sender, c->peer.uid, why, after);
      expired.push_back(c);
    }
  }
  for (const ConnPtr& c : expired) Kill(*c, completed);
  std::erase_if(handshake_order_, [](const ConnPtr& c) { return !c->counted_handshake; });
  LeaseSweep(now, completed);
  ReportLeftOut(sh_.refusal_lines, now);
  ReportLeftOut(sh_.closure_lines, now);
}

void EventLoop::Kill(Connection& c, std::vector<u8*>* completed) {
  if (c.dead) return;
  if (c.reading) {
    // The I/O thread receives from it without the lock: it must not be closed (and reused)
    // under it. It closes it when done.
    c.kill_when_read = true;
    return;
  }
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr);
  if (c.tls != nullptr) {
    if (!c.handshaking && !c.failed) SSL_shutdown(c.tls);  // close_notify, if it goes out now
    SSL_free(c.tls);
    c.tls = nullptr;
  }
  close(c.fd);
  c.fd = -1;
  c.dead = true;
  if (c.admitted) {
    std::lock_guard<std::mutex> shared(sh_.mu);
    sh_.Uncount(c);
  }
  if (c.counted_handshake) {
    c.counted_handshake = false;
    --handshakes_;
  }
  for (const OutItem& item : c.out) {
    if (item.send == nullptr) continue;  // a notice
    completed->push_back(item.send);
    ++undeliverable_;
  }
  c.out.clear();
  sh_.waiting_total.fetch_sub(c.out_bytes);
  c.out_bytes = 0;
  c.requests.clear();
  c.requests_read.clear();
  c.request_bytes = 0;
  c.in.clear();
  // Kept while a worker hands over one of its messages, so its sender value stays taken
  // until no response for it can come any more; the retrieval lease it holds is let go
  // once that hand-over has returned.
  if (!c.in_flight) {
    Forget(c);
    LeaseRelease(c.sender, Clock::now(), completed);
  }
}

}  // namespace emu::host
