// The loop's own turns: the thread that runs the I/O loop hands the quick requesters' messages
// over itself, so a quick request costs no wake-up of a worker and no wait at a shared lock.
// A quick request is one the table of waits (waiting_requests.h) does not name; should one
// still last longer than kReliefAfter, an idle worker watching the loop takes the loop over,
// and the thread left in the hand-over ends it as a worker. See EventLoop::Run.
#include "emu/host/event_loop.h"
#include "emu/host/transport_tags.h"
#include "emu/host/waiting_requests.h"

namespace emu::host {

void EventLoop::Run(bool loop) {
  while (true) {
    if (loop && IoLoop()) return;  // the loop has closed everything on stop
    if (!WorkerLoop()) return;     // stopping
    loop = true;                   // this worker took the loop over
  }
}

bool EventLoop::LoopTurns(std::unique_lock<std::mutex>& lock, std::vector<u8*>* completed) {
  const u32 gen = loop_gen_;
  std::vector<u8> buffer;
  std::vector<u8*> sends;
  // Those queued now; a requester queued again by its own turn waits for the next round, so
  // the sockets are looked at between rounds.
  for (std::size_t left = runq_.size(); left > 0 && !runq_.empty() && !stopping_; --left) {
    ConnPtr c = std::move(runq_.front());
    runq_.pop_front();
    c->queued = false;
    const Clock::time_point turn_start = Clock::now();
    if (c->dead || c->requests.empty() || !MayHandOver(*c) ||
        !LeaseAdmit(c, turn_start, completed)) {
      continue;  // queued again by Settle, as for a worker
    }
    TakeRequest(c, &buffer, completed);
    for (unsigned turn = 0;; ++turn) {
      StartLoopHandOver();
      lock.unlock();
      CompleteAll(completed);
      const u16 rc = HandOver(*c, buffer, &sends);
      lock.lock();
      const bool still_loop = loop_gen_ == gen;
      if (still_loop) {
        loop_in_handover_ = false;
      } else {
        t_runs_loop = nullptr;  // what this thread queues from now on wakes the loop
      }
      const Clock::time_point now = Clock::now();
      u16 chunk = 0;
      if (still_loop && (c->tls != nullptr || IsChunkRequest(buffer, &chunk))) {
        look_again_until_ = now + kLookAgain;
      }
      const bool goes_on = AfterHandOver(c, buffer, rc, sends, turn, turn_start, now, completed);
      if (goes_on && still_loop) {
        TakeRequest(c, &buffer, completed);
        continue;
      }
      if (goes_on) {
        // The turn ends with the loop gone: what it held back goes out now.
        c->held = false;
        Flush(*c, Clock::now(), completed);
      }
      ReleaseRequester(&c, completed);
      break;
    }
    if (loop_gen_ != gen) return false;
  }
  return true;
}

// One idle worker watches the loop while it hands messages over; it is called when the loop
// begins a hand-over with nobody watching, and watches until a whole kReliefAfter has passed
// without one.
void EventLoop::StartLoopHandOver() {
  ++handover_seq_;
  loop_in_handover_ = true;
  if (!watching_ && !watcher_called_ && waiting_ > 0) {
    watcher_called_ = true;
    work_cv_.notify_one();
  }
}

bool EventLoop::WatchLoop(std::unique_lock<std::mutex>& lock) {
  watching_ = true;
  std::uint64_t seen = handover_seq_;
  while (!stopping_ && !HasWork()) {
    if (work_cv_.wait_for(lock, kReliefAfter) != std::cv_status::timeout) {
      if (wakes_pending_ > 0) --wakes_pending_;
      continue;
    }
    if (stopping_ || HasWork()) break;
    if (loop_in_handover_ && handover_seq_ == seen) {
      // One hand-over has held the loop for the whole interval: this worker takes the loop,
      // and the thread in that hand-over carries on as a worker once it returns.
      ++loop_gen_;
      loop_in_handover_ = false;
      watching_ = false;
      return true;
    }
    if (!loop_in_handover_ && handover_seq_ == seen) break;  // the loop is idle
    seen = handover_seq_;
  }
  watching_ = false;
  return false;
}

}  // namespace emu::host
