// A loop's workers: each takes the next requester whose next message may wait (waiting_requests.h),
// hands one of its messages to the mailslot, and then queues the responses that the hand-over
// sent. A turn ends after a few messages or kTurnTime, whichever comes first, and at most
// slow_cap_ workers hand such messages over at once: the others stay free to watch the loop
// and take it over (loop_turns.cpp). The hand-over and what follows it are the loop's too.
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
struct EventLoop::Delivery {
  const TransportShared* shared;  // of the transport whose loop hands it over
  const Connection* conn;         // whose message it is; kept in conns_ while in flight
  std::vector<u8*>* sends;        // the caller's, kept from one hand-over to the next
};

namespace {
thread_local void* t_delivery = nullptr;
}  // namespace

thread_local const EventLoop* EventLoop::t_runs_loop = nullptr;

u16 EventLoop::HandOver(const Connection& c, const std::vector<u8>& buffer,
                        std::vector<u8*>* sends) {
  sends->clear();
  Delivery d{&sh_, &c, sends};
  t_delivery = &d;
  const u16 rc = sh_.sink(c.sender, buffer);
  t_delivery = nullptr;
  return rc;
}

bool EventLoop::WorkerLoop() {
  ConnPtr c;  // the requester whose message this worker hands over next
  std::vector<u8> buffer;
  std::vector<u8*> sends;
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
        // Called to watch, or idle while the loop hands a message over with nobody watching:
        // a worker that starts late (or missed the call) still relieves a loop that is stuck.
        if (!watching_ && (watcher_called_ || loop_in_handover_)) {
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
    const u16 rc = HandOver(*c, buffer, &sends);
    lock.lock();
    const Clock::time_point now = Clock::now();
    const bool goes_on = AfterHandOver(c, buffer, rc, sends, turn, turn_start, now, &completed);
    if (goes_on) {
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
bool EventLoop::AfterHandOver(const ConnPtr& c, const std::vector<u8>& buffer, u16 rc,
                              const std::vector<u8*>& sends, unsigned turn,
                              Clock::time_point turn_start, Clock::time_point now,
                              std::vector<u8*>* completed) {
  c->last_activity = c->handed_over = now;
  EndHandOver(*c);
  bool answered_here = false;
  for (u8* send : sends) {
    const auto it = conns_.find(GetU32(send + kMbSender));
    if (it == conns_.end()) {
      Deliver(send, completed);
      continue;
    }
    if (it->second->dead) {
      completed->push_back(send);
      ++undeliverable_;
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
                       now - turn_start < kTurnTime && !c->dead && !c->kill_when_read &&
                       !stopping_ && MayTakeNext(*c) && MayHandOver(*c);
  if (goes_on && answered_here) Hold(c, now);
  if (!goes_on) {
    // The turn ends here: its answers, held back or just made, go out together.
    c->held = false;
    Flush(*c, now, completed);
  }
  return goes_on;
}

void EventLoop::Deliver(u8* send, std::vector<u8*>* completed) {
  EventLoop* loop = nullptr;
  const ConnPtr to = sh_.Find(GetU32(send + kMbSender), &loop);
  if (to == nullptr || to->dead) {
    completed->push_back(send);
    ++undeliverable_;
    return;
  }
  // Its loop queues and writes it; the hand-over has returned, so it may complete at once.
  loop->Post(send);
}

// A worker is woken only for queued requesters that no worker already woken will take: a
// wake-up through the kernel costs the waker several microseconds, and the I/O thread,
// which queues most of them, is the transport's busiest thread.
void EventLoop::WakeWorker() {
  if (waiting_ > wakes_pending_ && Takeable() > wakes_pending_) {
    ++wakes_pending_;
    work_cv_.notify_one();
  }
}

void EventLoop::Queue(const ConnPtr& c) {
  c->queued = true;
  if (MayWait(c->requests.front())) {
    slowq_.push_back(c);
    return;
  }
  runq_.push_back(c);
  // The loop takes the quick ones; queued from elsewhere, it is woken for them.
  if (t_runs_loop != this) Wake();
}

bool EventLoop::HasWork() const { return !slowq_.empty() && slow_busy_ < slow_cap_; }

std::size_t EventLoop::Takeable() const {
  const std::size_t slow_free = slow_busy_ < slow_cap_ ? slow_cap_ - slow_busy_ : 0;
  return std::min(slowq_.size(), slow_free);
}

ConnPtr EventLoop::TakeQueued() {
  ConnPtr c = std::move(slowq_.front());
  slowq_.pop_front();
  c->queued = false;
  return c;
}

bool EventLoop::MayTakeNext(const Connection& c) const {
  return !c.requests.empty() && (slow_busy_ < slow_cap_ || !MayWait(c.requests.front())) &&
         !LeaseBlocks(c);
}

void EventLoop::EndHandOver(Connection& c) {
  if (!c.in_flight_waits) return;
  c.in_flight_waits = false;
  --slow_busy_;
  // Its place among the workers is free for a requester passed over for it.
  if (!slowq_.empty()) WakeWorker();
}

void EventLoop::CompleteAll(std::vector<u8*>* completed) {
  for (u8* send : *completed) Complete(send);
  completed->clear();
}

void EventLoop::TakeRequest(const ConnPtr& c, std::vector<u8>* buffer,
                            std::vector<u8*>* completed) {
  *buffer = c->PopRequest();
  if (!c->in_flight) sh_.in_flight.fetch_add(1);
  c->in_flight = true;
  c->in_flight_waits = MayWait(*buffer);
  if (c->in_flight_waits) ++slow_busy_;
  ++requests_;
  // Its reading may have paused on a full queue, with whole frames left unread.
  Settle(c, completed);
}

void EventLoop::ReleaseRequester(ConnPtr* c, std::vector<u8*>* completed) {
  Connection& conn = **c;
  const bool was_in_flight = conn.in_flight;
  conn.in_flight = false;
  if (conn.kill_when_read) Kill(conn, completed);
  if (conn.dead) {
    Forget(conn);
  } else {
    // The caller takes the front of the queue next; another worker is woken only for what
    // it leaves there.
    Settle(*c, completed, false);
    if (Takeable() > 1) WakeWorker();
  }
  // Counted off only now, so that a loop draining on stop sees what this hand-over posted.
  if (was_in_flight) sh_.in_flight.fetch_sub(1);
  if (stopping_) {
    for (EventLoop* loop : sh_.loops) loop->Wake();  // the loops wait for the last hand-over
  }
  c->reset();
}

u16 Transport::Send(u8* block) {
  shared_.sends_outstanding.fetch_add(1);
  auto* d = static_cast<EventLoop::Delivery*>(t_delivery);
  const bool in_hand_over = d != nullptr && d->shared == &shared_;
  if (in_hand_over && GetU32(block + kMbSender) == d->conn->sender) {
    // The answer to the message being handed over, the usual send: no lock needed.
    d->sends->push_back(block);
    return d->conn->dead.load() ? kSrdRequesterGone : kSrdDone;
  }
  EventLoop* loop = nullptr;
  const ConnPtr to = shared_.Find(GetU32(block + kMbSender), &loop);
  const bool alive = to != nullptr && !to->dead;
  if (in_hand_over) {
    d->sends->push_back(block);
  } else if (alive) {
    // Sent outside any hand-over: nothing waits for the sender's call to return.
    loop->Post(block);
  } else if (!shared_.loops.empty()) {
    shared_.loops.front()->PostOrphan(block);
  }
  return alive ? kSrdDone : kSrdRequesterGone;
}

}  // namespace emu::host
