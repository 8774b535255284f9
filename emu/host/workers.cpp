// The workers: each takes the next requester whose next message may wait (waiting_requests.h),
// hands one of its messages to the mailslot, and then queues the responses that the hand-over
// sent. A turn ends after a few messages or kTurnTime, whichever comes first, and at most
// slow_cap_ workers hand such messages over at once: the others stay free to watch the loop
// and take it over (loop_turns.cpp). The hand-over and what follows it are the loop's too.
#include <poll.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>

#include "rassrd/platform/bytes.h"
#include "emu/host/message_codes.h"
#include "emu/host/transport.h"
#include "emu/host/transport_tags.h"
#include "emu/host/waiting_requests.h"
#include "emu/suite/srd_service.h"

namespace emu::host {

// The sends made on this thread while it hands a message over. The SRD's caller still reads
// the SendBlock and the response after the send returns, so nothing may complete them before
// the hand-over has returned.
struct Transport::Delivery {
  const Transport* transport;
  const Connection* conn;  // whose message it is; kept in conns_ while in flight
  std::vector<u8*> sends;
};

namespace {
thread_local void* t_delivery = nullptr;
}  // namespace

thread_local bool Transport::t_runs_loop = false;

u16 Transport::HandOver(const Connection& c, const std::vector<u8>& buffer,
                        std::vector<u8*>* sends) {
  Delivery d{this, &c, {}};
  t_delivery = &d;
  const u16 rc = sink_(c.sender, buffer);
  t_delivery = nullptr;
  *sends = std::move(d.sends);
  return rc;
}

bool Transport::WorkerLoop() {
  ConnPtr c;  // the requester whose message this worker hands over next
  std::vector<u8> buffer;
  std::vector<u8*> completed;
  unsigned turn = 0;  // messages of c handed over in this turn before the one in hand
  Clock::time_point turn_start;
  std::unique_lock<std::mutex> lock(mu_);
  while (true) {
    if (c == nullptr) {
      if (!completed.empty() && !HasWork()) {
        // Nothing to take on at once: complete the last turn's sends before waiting.
        lock.unlock();
        CompleteAll(&completed);
        lock.lock();
      }
      ++waiting_;
      bool relieves = false;
      while (!stopping_ && !HasWork() && !relieves) {
        if (watcher_called_ && !watching_) {
          watcher_called_ = false;
          relieves = WatchLoop(lock);
        } else {
          work_cv_.wait(lock);
          if (wakes_pending_ > 0) --wakes_pending_;  // each wake-up uses up one that was sent
        }
      }
      --waiting_;
      if (relieves) {
        lock.unlock();
        CompleteAll(&completed);
        return true;
      }
      if (stopping_) break;
      c = TakeQueued();
      turn = 0;
      turn_start = Clock::now();
      if (c->dead || c->requests.empty() || !MayHandOver(*c) ||
          !LeaseAdmit(c, turn_start, &completed)) {
        // Queued again by Settle once it has something to hand over and room for its answer,
        // or once it holds the retrieval lease its chunk request waits for.
        c.reset();
        continue;
      }
      TakeRequest(c, &buffer, &completed);
    }
    lock.unlock();
    CompleteAll(&completed);
    std::vector<u8*> sends;
    const u16 rc = HandOver(*c, buffer, &sends);
    lock.lock();
    const Clock::time_point now = Clock::now();
    const bool goes_on = AfterHandOver(c, buffer, rc, sends, turn, turn_start, now, &completed);
    if (KeepHot(*c)) {
      // The hand-over has returned, so its sends may complete now.
      lock.unlock();
      CompleteAll(&completed);
      const bool readable = AwaitReadable(*c);
      lock.lock();
      if (!TakeNextHot(&c, readable, &buffer, &completed)) c.reset();
    } else if (goes_on) {
      // A turn hands over a few of a requester's waiting messages in a row, and their
      // answers go out together at its end (see Hold).
      ++turn;
      TakeRequest(c, &buffer, &completed);
    } else {
      // Its next turn, if it has one, is queued behind the others; this worker takes the
      // front of the queue next without letting go of the lock.
      ReleaseRequester(&c, &completed);
    }
  }
  lock.unlock();
  CompleteAll(&completed);
  return false;
}

// After c's message in buffer was handed over and made sends: its answers queued (written at
// once to other requesters, held back or written to c by the turn's rule), its outcome seen,
// the lease told. True when the turn goes on to c's next message.
bool Transport::AfterHandOver(const ConnPtr& c, const std::vector<u8>& buffer, u16 rc,
                              const std::vector<u8*>& sends, unsigned turn,
                              Clock::time_point turn_start, Clock::time_point now,
                              std::vector<u8*>* completed) {
  c->last_activity = now;
  EndHandOver(*c);
  bool answered_here = false;
  for (u8* send : sends) {
    const auto it = conns_.find(GetU32(send + kMbSender));
    if (it == conns_.end() || it->second->dead) {
      completed->push_back(send);
      ++counts_.undeliverable;
      continue;
    }
    const ConnPtr to = it->second;
    Enqueue(*to, send);
    if (to == c) {
      answered_here = true;
    } else {
      // Written from here while the socket takes it; the I/O thread is woken only for
      // what is left.
      Flush(*to, now, completed);
      Settle(to, completed);
    }
  }
  if (SeeOutcome(*c, buffer, rc, sends, answered_here, now)) answered_here = true;
  // Its answers are queued and not yet written: the lease reads them.
  LeaseAfterHandOver(*c, buffer, sends, now, completed);
  // Judged with this message's answers counted, so the next hand-over waits for room.
  const bool goes_on = !c->requests.empty() && turn + 1 < kTurnMessages &&
                       now - turn_start < kTurnTime && !c->dead && !c->kill_when_cold &&
                       !stopping_ && MayTakeNext(*c) && MayHandOver(*c);
  if (goes_on && answered_here) Hold(c, now);
  if (!goes_on) {
    // The turn ends here: its answers, held back or just made, go out together.
    c->held = false;
    Flush(*c, now, completed);
  }
  return goes_on;
}

// A worker is woken only for queued requesters that no worker already woken will take: a
// wake-up through the kernel costs the waker several microseconds, and the I/O thread,
// which queues most of them, is the transport's busiest thread.
void Transport::WakeWorker() {
  if (waiting_ > wakes_pending_ && Takeable() > wakes_pending_) {
    ++wakes_pending_;
    work_cv_.notify_one();
  }
}

void Transport::Queue(const ConnPtr& c) {
  c->queued = true;
  if (MayWait(c->requests.front())) {
    slowq_.push_back(c);
    return;
  }
  runq_.push_back(c);
  // The loop takes the quick ones; queued from elsewhere, it is woken for them.
  if (!t_runs_loop) Wake();
}

bool Transport::HasWork() const { return !slowq_.empty() && slow_busy_ < slow_cap_; }

std::size_t Transport::Takeable() const {
  const std::size_t slow_free = slow_busy_ < slow_cap_ ? slow_cap_ - slow_busy_ : 0;
  return std::min(slowq_.size(), slow_free);
}

Transport::ConnPtr Transport::TakeQueued() {
  ConnPtr c = std::move(slowq_.front());
  slowq_.pop_front();
  c->queued = false;
  return c;
}

bool Transport::MayTakeNext(const Connection& c) const {
  return !c.requests.empty() && (slow_busy_ < slow_cap_ || !MayWait(c.requests.front())) &&
         !LeaseBlocks(c);
}

void Transport::EndHandOver(Connection& c) {
  if (!c.in_flight_waits) return;
  c.in_flight_waits = false;
  --slow_busy_;
  // Its place among the workers is free for a requester passed over for it.
  if (!slowq_.empty()) WakeWorker();
}

void Transport::CompleteAll(std::vector<u8*>* completed) {
  for (u8* send : *completed) Complete(send);
  completed->clear();
}

void Transport::TakeRequest(const ConnPtr& c, std::vector<u8>* buffer,
                            std::vector<u8*>* completed) {
  *buffer = std::move(c->requests.front());
  c->requests.pop_front();
  c->request_bytes -= buffer->size();
  c->in_flight = true;
  c->in_flight_waits = MayWait(*buffer);
  if (c->in_flight_waits) ++slow_busy_;
  ++counts_.requests;
  // Its reading may have paused on a full queue, with whole frames left unread.
  Settle(c, completed);
}

void Transport::ReleaseRequester(ConnPtr* c, std::vector<u8*>* completed) {
  Connection& conn = **c;
  conn.in_flight = false;
  if (conn.kill_when_cold) Kill(conn, completed);
  if (conn.dead) {
    const auto it = conns_.find(conn.sender);
    if (it != conns_.end() && it->second == *c) conns_.erase(it);
  } else {
    // The caller takes the front of the queue next; another worker is woken only for what
    // it leaves there.
    Settle(*c, completed, false);
    if (Takeable() > 1) WakeWorker();
  }
  if (stopping_) Wake();  // the I/O thread waits for the last hand-over to end
  c->reset();
}

// A requester that asks, waits for the answer and asks again (a retrieval's chunks) would
// otherwise cost a wake-up of the I/O thread and one of a worker for every request. When it
// has been answered in full and nobody else waits for a worker, its socket leaves the I/O
// thread's watch and this worker waits on it alone for a moment, taking the next request
// itself. Hot means exactly that: off epoll, and this worker's. A TCP requester's session is
// read by the worker as the I/O thread would read it, under the lock.
bool Transport::KeepHot(Connection& c) {
  bool keep = !c.dead && !c.kill_when_cold && !c.reading && !c.read_closed && !stopping_ &&
              !HasWork() && runq_.empty() && c.requests.empty() && c.in.empty() && c.out.empty();
  if (keep && !c.hot) {
    keep = epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, c.fd, nullptr) == 0;
    c.hot = keep;
  }
  if (!keep && c.hot) {
    c.hot = false;
    c.off_epoll = true;  // Settle puts it back
  }
  return keep;
}

bool Transport::AwaitReadable(const Connection& c) {
  pollfd p{c.fd, POLLIN | POLLRDHUP, 0};
  const timespec window = kHotWindow;
  int n;
  do {
    n = ppoll(&p, 1, &window, nullptr);
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

bool Transport::TakeNextHot(ConnPtr* c, bool readable, std::vector<u8>* buffer,
                            std::vector<u8*>* completed) {
  Connection& conn = **c;
  if (readable && !conn.kill_when_cold) ReadFrom(conn, Clock::now(), completed);
  if (!conn.dead && !conn.kill_when_cold && TakeFrames(conn, completed) && MayTakeNext(conn) &&
      MayHandOver(conn) && !HasWork() && runq_.empty() && !stopping_) {
    TakeRequest(*c, buffer, completed);
    return true;
  }
  if (!conn.dead) {
    conn.hot = false;
    conn.off_epoll = true;
  }
  ReleaseRequester(c, completed);
  return false;
}

u16 Transport::Send(u8* block) {
  sends_outstanding_.fetch_add(1);
  auto* d = static_cast<Delivery*>(t_delivery);
  if (d != nullptr && d->transport == this && GetU32(block + kMbSender) == d->conn->sender) {
    // The answer to the message being handed over, the usual send: no lock needed.
    d->sends.push_back(block);
    return d->conn->dead.load() ? kSrdRequesterGone : kSrdDone;
  }
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = conns_.find(GetU32(block + kMbSender));
  const bool alive = it != conns_.end() && !it->second->dead;
  if (d != nullptr && d->transport == this) {
    d->sends.push_back(block);
  } else if (alive) {
    // Sent outside any hand-over: nothing waits for the sender's call to return.
    Enqueue(*it->second, block);
    MarkDirty(it->second);
    Wake();
  } else {
    orphans_.push_back(block);
    ++counts_.undeliverable;
    Wake();
  }
  return alive ? kSrdDone : kSrdRequesterGone;
}

}  // namespace emu::host
