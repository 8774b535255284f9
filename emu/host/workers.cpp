// The workers: each takes the next requester in turn, hands one of its messages to the
// mailslot, and then queues the responses that the hand-over sent.
#include "emu/host/le_bytes.h"
#include "emu/host/srd_blocks.h"
#include "emu/host/transport.h"
#include "emu/suite/srd_service.h"

namespace emu::host {

// The sends made on this thread while it hands a message over. The SRD's caller still reads
// the SendBlock and the response after the send returns, so nothing may complete them before
// the hand-over has returned.
struct Transport::Delivery {
  const Transport* transport;
  std::vector<u8*> sends;
};

namespace {
thread_local void* t_delivery = nullptr;
}  // namespace

void Transport::WorkerLoop() {
  while (true) {
    ConnPtr c;
    std::vector<u8> buffer;
    {
      std::unique_lock<std::mutex> lock(mu_);
      work_cv_.wait(lock, [this] { return stopping_ || !runq_.empty(); });
      if (stopping_) return;
      c = runq_.front();
      runq_.pop_front();
      c->queued = false;
      if (c->dead || c->requests.empty()) continue;
      buffer = std::move(c->requests.front());
      c->requests.pop_front();
      c->request_bytes -= buffer.size();
      c->in_flight = true;
      ++counts_.requests;
      // Its reading may have paused on a full queue.
      MarkDirty(c);
      Wake();
    }
    Delivery d{this, {}};
    t_delivery = &d;
    sink_(c->sender, buffer);
    t_delivery = nullptr;
    std::vector<u8*> failed;
    {
      std::lock_guard<std::mutex> lock(mu_);
      c->in_flight = false;
      c->last_activity = Clock::now();
      for (u8* send : d.sends) {
        const auto it = conns_.find(Le32(send + kMbSender));
        if (it != conns_.end() && !it->second->dead) {
          Enqueue(*it->second, send);
          MarkDirty(it->second);
        } else {
          failed.push_back(send);
          ++counts_.undeliverable;
        }
      }
      if (c->dead) {
        const auto it = conns_.find(c->sender);
        if (it != conns_.end() && it->second == c) conns_.erase(it);
      } else {
        if (!c->requests.empty() && !stopping_ && !c->queued) {
          // To the back of the queue: requesters take turns.
          c->queued = true;
          runq_.push_back(c);
          work_cv_.notify_one();
        }
        MarkDirty(c);
      }
      Wake();
    }
    for (u8* send : failed) Complete(send);
  }
}

u16 Transport::Send(u8* block) {
  sends_outstanding_.fetch_add(1);
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = conns_.find(Le32(block + kMbSender));
  const bool alive = it != conns_.end() && !it->second->dead;
  auto* d = static_cast<Delivery*>(t_delivery);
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
