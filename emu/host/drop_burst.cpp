/*
 * Counts drops under mu_ and turns each burst into one log line. Dropped and End both finish
 * through WriteLine, whose reset of count_ makes the next drop start a new burst.
 */
#include "emu/host/drop_burst.h"

#include "emu/host/host_log.h"

namespace emu::host {

void DropBurst::Dropped() {
  total_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(mu_);
  const Clock::time_point now = Clock::now();
  if (count_ == 0) since_ = now;
  ++count_;
  open_.store(true, std::memory_order_relaxed);
  // Tested on a drop, with no timer: after drops at 0 s and 12 s with no End between, the line
  // comes at 12 s.
  if (now - since_ >= kLongestBurst) WriteLine(now);
}

void DropBurst::End() {
  std::lock_guard<std::mutex> lock(mu_);
  if (count_ != 0) WriteLine(Clock::now());
}

void DropBurst::WriteLine(Clock::time_point now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - since_).count();
  HostLog("dropped %llu message%s in %lld ms, unanswered: %s",
          static_cast<unsigned long long>(count_), count_ == 1 ? "" : "s",
          static_cast<long long>(ms), why_);
  count_ = 0;
  open_.store(false, std::memory_order_relaxed);
}

}  // namespace emu::host
