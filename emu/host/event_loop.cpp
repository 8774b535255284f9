// A loop's life apart from its steps: its descriptors and threads, stopping, what other threads
// post to it, and the queues of its connections' responses.
#include "emu/host/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "emu/host/message_codes.h"
#include "emu/host/send_completion.h"
#include "emu/host/transport.h"
#include "emu/host/transport_tags.h"
#include "rassrd/platform/bytes.h"
#include "rassrd/platform/memory.h"

namespace emu::host {
namespace {

// With too few workers to keep two for quick requests, one is kept (none of a single one).
u32 SlowCap(u32 workers) {
  // With kQuickWorkers at 2, five workers give 3, two give 1, and a single one gives 1, so
  // messages that may wait can still be handed over.
  return workers > kQuickWorkers ? workers - kQuickWorkers : (workers > 1 ? workers - 1 : 1);
}

}  // namespace

EventLoop::EventLoop(TransportShared& shared, u32 index, u32 workers)
    : sh_(shared),
      cfg_(shared.cfg),
      index_(index),
      worker_count_(workers),
      slow_cap_(SlowCap(workers)) {}

EventLoop::~EventLoop() {
  for (int fd : {epoll_fd_, wake_fd_, hold_timer_fd_}) {
    if (fd >= 0) close(fd);
  }
}

// On failure the descriptors already made stay in their members for the destructor to close; those
// never made are -1 and skipped there.
bool EventLoop::Open(std::string* err) {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  hold_timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  epoll_event wake_ev{EPOLLIN, {.u64 = kWakeTag}};
  epoll_event hold_ev{EPOLLIN, {.u64 = kHoldTimerTag}};
  epoll_event listen_ev{EPOLLIN, {.u64 = kListenerTag}};
  epoll_event tcp_ev{EPOLLIN, {.u64 = kTcpListenerTag}};
  // The other loops watch no listener and get their connections through arrivals_.
  const bool listens = index_ == 0;
  if (epoll_fd_ < 0 || wake_fd_ < 0 || hold_timer_fd_ < 0 ||
      epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &wake_ev) != 0 ||
      epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, hold_timer_fd_, &hold_ev) != 0 ||
      (listens && epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, sh_.listen_fd, &listen_ev) != 0) ||
      (listens && sh_.tcp_fd >= 0 &&
       epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, sh_.tcp_fd, &tcp_ev) != 0)) {
    *err = std::string("cannot wait for the socket: ") + std::strerror(errno);
    return false;
  }
  next_sweep_ = Clock::now();
  return true;
}

void EventLoop::StartThreads() {
  io_ = std::thread([this] { Run(true); });
  for (u32 i = 0; i < worker_count_; ++i) workers_.emplace_back([this] { Run(false); });
}

// The queued flags are cleared along with the queues, since a flag left set would claim a place in
// a queue that is now empty. stopping_ changes under mu_, so a worker that tests it under that
// lock before sleeping can't miss the notify.
void EventLoop::BeginStop(Clock::time_point drain_until) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
    for (std::deque<ConnPtr>* q : {&runq_, &slowq_}) {
      for (const ConnPtr& c : *q) c->queued = false;
      q->clear();
    }
    drain_until_ = drain_until;
    Wake();
  }
  work_cv_.notify_all();
}

void EventLoop::Join() {
  for (std::thread& w : workers_) w.join();
  workers_.clear();
  io_.join();
}

// Runs once the threads are joined. The lists are emptied under the locks, mu_ before inbox_mu_,
// and the closing and completing follow with both let go, so sh_.mu is never taken inside
// inbox_mu_.
void EventLoop::CompleteLeft() {
  std::vector<u8*> left;
  std::vector<ConnPtr> arrivals;
  {
    std::lock_guard<std::mutex> lock(mu_);
    std::lock_guard<std::mutex> inbox(inbox_mu_);
    left.swap(orphans_);
    undeliverable_ += posted_.size();
    left.insert(left.end(), posted_.begin(), posted_.end());
    posted_.clear();
    arrivals.swap(arrivals_);
    granted_.clear();
  }
  // These never reached conns_, so their descriptors, counts and sender values are given back
  // here.
  for (const ConnPtr& c : arrivals) {
    close(c->fd);
    std::lock_guard<std::mutex> shared(sh_.mu);
    sh_.Uncount(*c);
    sh_.GiveSender(*c);
  }
  for (u8* send : left) Complete(send);
}

// Takes inbox_mu_ alone and not this loop's mu_, so a thread that holds another loop's mu_ can
// post here without the two loops waiting for each other. Waking after the push means the woken
// loop finds the send.
void EventLoop::Post(u8* send) {
  {
    std::lock_guard<std::mutex> inbox(inbox_mu_);
    posted_.push_back(send);
  }
  Wake();
}

void EventLoop::PostOrphan(u8* send) {
  {
    std::lock_guard<std::mutex> inbox(inbox_mu_);
    orphans_.push_back(send);
  }
  Wake();
}

void EventLoop::TakeInbox(Clock::time_point now, std::vector<u8*>* completed) {
  std::vector<ConnPtr> arrivals;
  std::vector<u8*> posted;
  std::vector<ConnPtr> granted;
  {
    // Swapping the lists out keeps inbox_mu_ short and lets the steps below take other locks, as
    // inbox_mu_ has to come last.
    std::lock_guard<std::mutex> inbox(inbox_mu_);
    if (arrivals_.empty() && posted_.empty() && orphans_.empty() && granted_.empty()) return;
    arrivals.swap(arrivals_);
    posted.swap(posted_);
    granted.swap(granted_);
    undeliverable_ += orphans_.size();
    completed->insert(completed->end(), orphans_.begin(), orphans_.end());
    orphans_.clear();
  }
  // Arrivals go before posted sends: a send posted for a connection that came in the same batch
  // then finds it in conns_.
  for (const ConnPtr& c : arrivals) {
    if (!Keep(c)) continue;
    // A TCP session may hold decrypted bytes already, which no socket event would tell of.
    ReadFrom(*c, now, completed);
    Settle(c, completed);
  }
  for (u8* send : posted) {
    const auto it = conns_.find(GetU32(send + kMbSender));
    if (it == conns_.end()) {
      Deliver(send, completed);  // passed to another loop meanwhile (Rehome), or gone
      continue;
    }
    // A dead connection can still be in conns_; its send is completed unwritten, so that it
    // doesn't stay outstanding.
    if (it->second->dead) {
      completed->push_back(send);
      ++undeliverable_;
      continue;
    }
    Enqueue(*it->second, send);
    Flush(*it->second, now, completed);
    Settle(it->second, completed);
  }
  for (const ConnPtr& c : granted) LeaseGranted(c, now, completed);
}

void EventLoop::AddCounts(TransportCounts* c) const {
  std::lock_guard<std::mutex> lock(mu_);
  c->requests += requests_;
  c->responses += responses_;
  c->undeliverable += undeliverable_;
  // A maximum over loops and not a sum: loops with 300 and 500 report 500.
  c->waiting_max = std::max(c->waiting_max, waiting_max_);
  c->handshakes += handshakes_;
}

void EventLoop::AddRequesters(std::size_t limit, std::size_t* connected,
                              std::vector<RequesterCounts>* out) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& [sender, c] : conns_) {
    if (c->dead || c->handshaking || c->failed) continue;
    // connected runs on across the loops and past the limit: with a limit of 100 and 130
    // requesters, out gets 100 entries and connected reaches 130.
    if (++*connected > limit) continue;
    out->push_back(
        {sender, static_cast<u32>(c->peer.uid), c->out_bytes, c->out_max, c->requests.size()});
  }
}

void EventLoop::Wake() {
  // While a wake-up is pending, further calls skip the write. A failed write clears the flag
  // again, or later calls would all skip theirs and the loop could sleep on.
  if (wake_pending_.exchange(true)) return;
  const std::uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof one) < 0) wake_pending_.store(false);
}

// A worker whose turn goes on to the requester's next message keeps the answer it has just
// queued: the turn's answers then go out in one write at its end, and the requester wakes
// once for them all. The hold timer bounds how long any answer is kept (kHoldLimit).
void EventLoop::Hold(const ConnPtr& c, Clock::time_point now) {
  // A connection already held keeps its first held_since, so further answers don't extend the
  // wait. A timer already armed is left alone, as FlushOldHeld sets it again for what remains.
  if (c->held) return;
  c->held = true;
  c->held_since = now;
  held_.push_back(c);
  if (!hold_timer_armed_) ArmHoldTimer(kHoldLimit);
}

void EventLoop::ArmHoldTimer(Clock::duration after) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(after).count();
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  // A zero it_value would disarm the timer instead of firing it at once. When setting fails,
  // hold_timer_armed_ stays false and the next Hold tries again.
  if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  hold_timer_armed_ = timerfd_settime(hold_timer_fd_, 0, &when, nullptr) == 0;
}

// On the hold timer: writes what has been held back for kHoldLimit; the timer is set again
// for the oldest of the rest.
void EventLoop::FlushOldHeld(Clock::time_point now, std::vector<u8*>* completed) {
  // Reading clears the timer's readiness; left unread, it would make epoll report the descriptor
  // again and again.
  std::uint64_t expirations;
  if (read(hold_timer_fd_, &expirations, sizeof expirations) < 0) expirations = 0;
  hold_timer_armed_ = false;
  std::vector<ConnPtr> still;
  Clock::time_point oldest = Clock::time_point::max();
  for (const ConnPtr& c : held_) {
    // The flag decides, not membership: an entry whose hold has ended is dropped from the list
    // here.
    if (!c->held) continue;
    if (now - c->held_since >= kHoldLimit) {
      c->held = false;
      Flush(*c, now, completed);
      Settle(c, completed);
    } else {
      oldest = std::min(oldest, c->held_since);
      still.push_back(c);
    }
  }
  held_.swap(still);
  // Entries kept are younger than kHoldLimit, so the time left is above zero: with a limit of 10
  // units and the oldest held for 3, the timer is set to 7.
  if (!held_.empty()) ArmHoldTimer(oldest + kHoldLimit - now);
}

// The item points at the message's data without copying it, so the send must not be completed
// before the item is written; SentFront hands it on for completion only then.
void EventLoop::Enqueue(Connection& c, u8* send) {
  OutItem item{};
  item.length = GetU16(send + kMbDataLength);
  item.data = static_cast<const u8*>(FarToFlat(GetU32(send + kMbData)));
  item.send = send;
  PutU32(item.head, kPrefixSize + item.length);
  QueueOut(c, item);
}

OutItem& EventLoop::QueueOut(Connection& c, const OutItem& item) {
  // Restarted when the queue was empty, so that idle time before this item doesn't count as time
  // without a write.
  if (c.out.empty()) c.last_write = Clock::now();
  c.out.push_back(item);
  const std::size_t bytes = kResponseHead + item.length;
  c.out_bytes += bytes;
  // fetch_add returns the value before the addition; adding bytes gives the total this item
  // produced, even while other loops add theirs.
  const std::size_t total = sh_.waiting_total.fetch_add(bytes) + bytes;
  c.out_max = std::max(c.out_max, c.out_bytes);
  waiting_max_ = std::max<std::uint64_t>(waiting_max_, c.out_bytes);
  std::uint64_t seen = sh_.waiting_total_max.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once the stored maximum has reached total:
  // with total 900 and another thread storing 950 meanwhile, it stops and leaves 950.
  while (total > seen && !sh_.waiting_total_max.compare_exchange_weak(seen, total)) {
  }
  return c.out.back();
}

// Needs a non-empty queue, and takes off exactly the bytes QueueOut added, or the limits in
// MayHandOver would drift. An item without a send is neither completed nor counted as a response.
void EventLoop::SentFront(Connection& c, std::vector<u8*>* completed) {
  const std::size_t bytes = kResponseHead + c.out.front().length;
  c.out_bytes -= bytes;
  sh_.waiting_total.fetch_sub(bytes);
  if (c.out.front().send != nullptr) {
    completed->push_back(c.out.front().send);
    ++responses_;
  }
  c.out.pop_front();
}

void EventLoop::Complete(u8* send) {
  CompleteSend(send);
  // Lowered after CompleteSend, so the count doesn't reach zero while a send is still being
  // completed.
  sh_.sends_outstanding.fetch_sub(1);
}

}  // namespace emu::host
