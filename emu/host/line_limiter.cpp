#include "emu/host/line_limiter.h"

namespace emu::host {

LineLimiter::LineLimiter(const char* topic, std::uint32_t burst, Clock::duration interval)
    : topic_(topic), burst_(burst), interval_(interval), tokens_(burst) {}

bool LineLimiter::Admit(Clock::time_point now) {
  if (tokens_ < burst_) {
    const std::int64_t earned = (now - refilled_) / interval_;
    if (earned >= static_cast<std::int64_t>(burst_ - tokens_)) {
      tokens_ = burst_;
      refilled_ = now;
    } else if (earned > 0) {
      tokens_ += static_cast<std::uint32_t>(earned);
      refilled_ += earned * interval_;
    }
  }
  if (tokens_ == 0) {
    ++unreported_;
    return false;
  }
  if (tokens_ == burst_) refilled_ = now;  // a full bucket earns nothing while it waits
  --tokens_;
  return true;
}

std::uint64_t LineLimiter::TakeLeftOut() {
  const std::uint64_t n = unreported_;
  unreported_ = 0;
  return n;
}

}  // namespace emu::host
