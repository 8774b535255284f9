// Starting and stopping the transport: its loops, their threads, the listeners.
#include "emu/host/transport.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>

#include "emu/host/listener.h"
#include "emu/host/transport_tags.h"

namespace emu::host {
namespace {

// Two loops once the host may run on three processors or more, else one. Each requester is
// answered as soon as it has been read, so a loop's work per answer does not grow with the
// loops; what a loop's thread spends most on is the kernel waking requesters in its receives
// and sends, and two loops pay those wake-ups side by side. On three processors shared with
// 64 requesters, two loops answered 1.2 to 1.9 times as many as one, three fewer than two
// (docs/performance.md).
constexpr u32 kCoresForTwoLoops = 3;

// The processors this process may run on (taskset narrows them).
u32 LoopCount(const TransportConfig& cfg) {
  if (cfg.loops != 0) return cfg.loops;
  cpu_set_t set;
  const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return static_cast<u32>(cores) >= kCoresForTwoLoops ? 2 : 1;
}

}  // namespace

Transport::Transport(TransportConfig cfg, MessageSink sink)
    : shared_(std::move(cfg), std::move(sink)) {}

Transport::~Transport() { Stop(); }

bool Transport::Start(std::string* err) {
  const TransportConfig& cfg = shared_.cfg;
  const std::string dir = cfg.socket_path.substr(0, cfg.socket_path.rfind('/'));
  if (!shared_.lease_lock.Open(dir.empty() ? "." : dir, err)) return false;
  shared_.listen_fd = OpenListener(cfg, err);
  if (shared_.listen_fd < 0) return false;
  // Each loop keeps two workers for quick requests and needs one for those that may wait.
  const u32 count = std::clamp(LoopCount(cfg), 1U, std::max(1U, cfg.workers / (kQuickWorkers + 1)));
  bool opened = StartTcp(err);
  for (u32 i = 0; opened && i < count; ++i) {
    // The workers shared out, the first loops taking what does not divide; one each at least.
    const u32 workers = std::max(1U, cfg.workers / count + (i < cfg.workers % count ? 1 : 0));
    loops_.push_back(std::make_unique<EventLoop>(shared_, i, workers));
    shared_.loops.push_back(loops_.back().get());
    opened = loops_.back()->Open(err);
  }
  if (!opened) {
    loops_.clear();
    shared_.loops.clear();
    for (int* fd : {&shared_.listen_fd, &shared_.tcp_fd}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    unlink(PendingSocketPath(cfg).c_str());
    return false;
  }
  started_ = true;
  for (const auto& loop : loops_) loop->StartThreads();
  if (!PublishListener(cfg, err)) {
    Stop();
    return false;
  }
  return true;
}

void Transport::Stop() {
  if (!started_ || shared_.stopping.exchange(true)) return;
  const Clock::time_point drain_until = Clock::now() + kDrainAfterLast;
  for (const auto& loop : loops_) loop->BeginStop(drain_until);
  // Gone first, so that srd.sock is there exactly while requesters are taken.
  unlink(shared_.cfg.socket_path.c_str());
  for (const auto& loop : loops_) loop->Join();
  for (const auto& loop : loops_) loop->CompleteLeft();
}

TransportCounts Transport::Counts() const {
  TransportCounts c;
  for (const auto& loop : loops_) loop->AddCounts(&c);
  c.accepted = shared_.accepted.load();
  c.refused = shared_.refused.load();
  c.handshakes_refused = shared_.handshakes_refused.load();
  c.uid_refused = shared_.uid_refused.load();
  c.sends_outstanding = shared_.sends_outstanding.load();
  c.waiting_total = shared_.waiting_total.load();
  c.waiting_total_max = shared_.waiting_total_max.load();
  const TransportShared& shared = shared_;
  {
    std::lock_guard<std::mutex> lock(shared.log_mu);
    c.lines_dropped = shared.lines_dropped;
  }
  std::lock_guard<std::recursive_mutex> lock(shared.lease_mu);
  c.lease_sender = shared.lease_holder.load();
  c.lease_uid = c.lease_sender == 0 ? 0 : shared.lease_uid;
  c.lease_waiters = shared.lease_waiters.size();
  c.leases_lapsed = shared.leases_lapsed;
  return c;
}

std::vector<RequesterCounts> Transport::Requesters(std::size_t limit,
                                                   std::size_t* connected) const {
  std::vector<RequesterCounts> out;
  *connected = 0;
  for (const auto& loop : loops_) loop->AddRequesters(limit, connected, &out);
  return out;
}

bool Transport::Adopt(int fd, uid_t uid, const std::string& identity, std::string* why) {
  if (!started_ || loops_.empty()) {
    *why = "the host is not serving";
    close(fd);
    return false;
  }
  EventLoop* fewest = loops_.front().get();
  for (const auto& loop : loops_) {
    if (loop->Load() < fewest->Load()) fewest = loop.get();
  }
  return fewest->Adopt(fd, uid, identity, why);
}

}  // namespace emu::host
