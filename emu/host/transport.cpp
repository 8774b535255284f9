// Starting and stopping the transport, and what its threads share.
#include "emu/host/transport.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "rassrd/platform/bytes.h"
#include "emu/host/listener.h"
#include "emu/host/send_completion.h"
#include "emu/host/message_codes.h"
#include "emu/host/transport_tags.h"
#include "emu/suite/srd_service.h"
#include "rassrd/platform/memory.h"

namespace emu::host {

namespace {

// With too few workers to keep two for quick requests, one is kept (none of a single one).
u32 SlowCap(u32 workers) {
  return workers > kQuickWorkers ? workers - kQuickWorkers : (workers > 1 ? workers - 1 : 1);
}

}  // namespace

Transport::Transport(TransportConfig cfg, MessageSink sink)
    : cfg_(std::move(cfg)),
      sink_(std::move(sink)),
      slow_cap_(SlowCap(cfg_.workers)),
      refusal_lines_("refused requesters and handshakes", kLogBurst, kLogInterval),
      closure_lines_("requesters closed for their time-outs or frames", kLogBurst, kLogInterval) {}

Transport::~Transport() { Stop(); }

bool Transport::Start(std::string* err) {
  const std::string dir = cfg_.socket_path.substr(0, cfg_.socket_path.rfind('/'));
  if (!lease_lock_.Open(dir.empty() ? "." : dir, err)) return false;
  listen_fd_ = OpenListener(cfg_, err);
  if (listen_fd_ < 0) return false;
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  hold_timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  epoll_event listen_ev{EPOLLIN, {.u64 = kListenerTag}};
  epoll_event wake_ev{EPOLLIN, {.u64 = kWakeTag}};
  epoll_event hold_ev{EPOLLIN, {.u64 = kHoldTimerTag}};
  if (epoll_fd_ < 0 || wake_fd_ < 0 || hold_timer_fd_ < 0 ||
      epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &listen_ev) != 0 ||
      epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &wake_ev) != 0 ||
      epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, hold_timer_fd_, &hold_ev) != 0) {
    *err = std::string("cannot wait for the socket: ") + std::strerror(errno);
    for (int* fd : {&listen_fd_, &epoll_fd_, &wake_fd_, &hold_timer_fd_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    unlink(PendingSocketPath(cfg_).c_str());
    return false;
  }
  if (!StartTcp(err)) {
    for (int* fd : {&listen_fd_, &epoll_fd_, &wake_fd_, &hold_timer_fd_}) {
      close(*fd);
      *fd = -1;
    }
    unlink(PendingSocketPath(cfg_).c_str());
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    started_ = true;
    next_sweep_ = Clock::now();
  }
  io_ = std::thread([this] { Run(true); });
  for (u32 i = 0; i < cfg_.workers; ++i) workers_.emplace_back([this] { Run(false); });
  if (!PublishListener(cfg_, err)) {
    Stop();
    return false;
  }
  return true;
}

void Transport::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_ || stopping_) return;
    stopping_ = true;
    for (std::deque<ConnPtr>* q : {&runq_, &slowq_}) {
      for (const ConnPtr& c : *q) c->queued = false;
      q->clear();
    }
    drain_until_ = Clock::now() + kDrainAfterLast;
    Wake();
  }
  // Gone first, so that srd.sock is there exactly while requesters are taken.
  unlink(cfg_.socket_path.c_str());
  work_cv_.notify_all();
  for (std::thread& w : workers_) w.join();
  workers_.clear();
  io_.join();
  std::vector<u8*> left;
  {
    std::lock_guard<std::mutex> lock(mu_);
    left.swap(orphans_);
  }
  for (u8* send : left) Complete(send);
  close(epoll_fd_);
  close(wake_fd_);
  close(hold_timer_fd_);
  epoll_fd_ = wake_fd_ = hold_timer_fd_ = -1;
}

TransportCounts Transport::Counts() const {
  std::lock_guard<std::mutex> lock(mu_);
  TransportCounts c = counts_;
  c.sends_outstanding = sends_outstanding_.load();
  c.waiting_total = waiting_total_;
  c.handshakes = handshakes_;
  c.lease_sender = lease_holder_;
  const auto holder = conns_.find(lease_holder_);
  c.lease_uid = holder == conns_.end() ? 0 : static_cast<u32>(holder->second->peer.uid);
  c.lease_waiters = lease_waiters_.size();
  return c;
}

std::vector<RequesterCounts> Transport::Requesters(std::size_t limit,
                                                   std::size_t* connected) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<RequesterCounts> out;
  *connected = 0;
  for (const auto& [sender, c] : conns_) {
    if (c->dead || c->handshaking || c->failed) continue;
    if (++*connected > limit) continue;
    out.push_back(
        {sender, static_cast<u32>(c->peer.uid), c->out_bytes, c->out_max, c->requests.size()});
  }
  return out;
}

u32 Transport::NextSender() {
  u32 s;
  do {
    s = next_sender_++;
  } while (s == 0 || conns_.count(s) != 0);
  return s;
}

void Transport::Wake() {
  if (wake_pending_) return;
  wake_pending_ = true;
  const std::uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof one) < 0) wake_pending_ = false;
}

void Transport::MarkDirty(const ConnPtr& c) {
  if (c->dirty) return;
  c->dirty = true;
  dirty_.push_back(c);
}

// A worker whose turn goes on to the requester's next message keeps the answer it has just
// queued: the turn's answers then go out in one write at its end, and the requester wakes
// once for them all. The hold timer bounds how long any answer is kept (kHoldLimit).
void Transport::Hold(const ConnPtr& c, Clock::time_point now) {
  if (c->held) return;
  c->held = true;
  c->held_since = now;
  held_.push_back(c);
  if (!hold_timer_armed_) ArmHoldTimer(kHoldLimit);
}

void Transport::ArmHoldTimer(Clock::duration after) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(after).count();
  itimerspec when{};
  when.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  when.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  hold_timer_armed_ = timerfd_settime(hold_timer_fd_, 0, &when, nullptr) == 0;
}

// On the hold timer: writes what has been held back for kHoldLimit; the timer is set again
// for the oldest of the rest.
void Transport::FlushOldHeld(Clock::time_point now, std::vector<u8*>* completed) {
  std::uint64_t expirations;
  if (read(hold_timer_fd_, &expirations, sizeof expirations) < 0) expirations = 0;
  hold_timer_armed_ = false;
  std::vector<ConnPtr> still;
  Clock::time_point oldest = Clock::time_point::max();
  for (const ConnPtr& c : held_) {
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
  if (!held_.empty()) ArmHoldTimer(oldest + kHoldLimit - now);
}

void Transport::Enqueue(Connection& c, u8* send) {
  OutItem item{};
  item.length = GetU16(send + kMbDataLength);
  item.data = static_cast<const u8*>(FarToFlat(GetU32(send + kMbData)));
  item.send = send;
  PutU32(item.head, kPrefixSize + item.length);
  QueueOut(c, item);
}

OutItem& Transport::QueueOut(Connection& c, const OutItem& item) {
  if (c.out.empty()) c.last_write = Clock::now();
  c.out.push_back(item);
  c.out_bytes += kResponseHead + item.length;
  waiting_total_ += kResponseHead + item.length;
  c.out_max = std::max(c.out_max, c.out_bytes);
  counts_.waiting_max = std::max<std::uint64_t>(counts_.waiting_max, c.out_bytes);
  counts_.waiting_total_max = std::max<std::uint64_t>(counts_.waiting_total_max, waiting_total_);
  return c.out.back();
}

void Transport::SentFront(Connection& c, std::vector<u8*>* completed) {
  const std::size_t bytes = kResponseHead + c.out.front().length;
  c.out_bytes -= bytes;
  waiting_total_ -= bytes;
  if (c.out.front().send != nullptr) {
    completed->push_back(c.out.front().send);
    ++counts_.responses;
  }
  c.out.pop_front();
}

void Transport::Complete(u8* send) {
  CompleteSend(send);
  sends_outstanding_.fetch_sub(1);
}

}  // namespace emu::host
