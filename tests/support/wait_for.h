// Polls a condition until it holds or a time-out passes: for a test that waits on what another
// process writes (a log line, its output), which nothing in the test is told of.
#pragma once

#include <chrono>
#include <thread>

namespace test {

template <typename Done>
bool WaitFor(Done done, int timeout_ms, int poll_ms = 5) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
  }
  return true;
}

}  // namespace test
