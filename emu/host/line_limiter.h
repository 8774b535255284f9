// A bound on how fast lines of one kind reach the host's log, so that whoever can make the
// host write a line (a stranger connecting, a requester breaking the rules) cannot fill its
// disk: a burst of lines goes through at once, then one per interval. The lines held back are
// counted, and the count is said with the next line that goes through, or on its own once the
// rate allows one (see TakeLeftOut).
//
// Not thread-safe: its owner serialises the calls.
#pragma once

#include <chrono>
#include <cstdint>

namespace emu::host {

class LineLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  // topic names the lines in the line that says how many were left out.
  LineLimiter(const char* topic, std::uint32_t burst, Clock::duration interval);

  const char* topic() const { return topic_; }

  // True when a line may be written at now; false counts it as left out.
  bool Admit(Clock::time_point now);
  // The lines left out since this was last asked (0 when none), for the line that reports them.
  std::uint64_t TakeLeftOut();
  bool HasLeftOut() const { return unreported_ > 0; }

 private:
  const char* const topic_;
  const std::uint32_t burst_;
  const Clock::duration interval_;
  std::uint32_t tokens_;
  Clock::time_point refilled_{};
  std::uint64_t unreported_ = 0;
};

}  // namespace emu::host
