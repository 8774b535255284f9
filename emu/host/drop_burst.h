// Messages the host had to drop, logged one line per burst: a burst of thousands (a memory
// shortage under a flood) must not become thousands of lines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace emu::host {

class DropBurst {
 public:
  // why ends the line: "no private memory to take them".
  explicit DropBurst(const char* why) : why_(why) {}
  // One message dropped. Writes the line of a burst that has gone on for kLongestBurst.
  void Dropped();
  // A message went through: the burst, if one was under way, has ended and its line is
  // written. One relaxed load when there was none.
  void Passed() {
    if (open_.load(std::memory_order_relaxed)) End();
  }
  // Writes the line of the burst under way, if any (on stop).
  void End();
  std::uint64_t Total() const { return total_.load(std::memory_order_relaxed); }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kLongestBurst = std::chrono::seconds(10);

  void WriteLine(Clock::time_point now);

  const char* const why_;
  std::atomic<bool> open_{false};
  std::atomic<std::uint64_t> total_{0};
  std::mutex mu_;
  std::uint64_t count_ = 0;  // in the burst under way
  Clock::time_point since_;
};

}  // namespace emu::host
