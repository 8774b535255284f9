// The progress line of a retrieval on a terminal: a moving bar (the size is not known until
// the end), the bytes so far, the rate and the time since the start, cut to the terminal's
// width. Nothing at all when standard error is no terminal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace puxras {

class Progress {
 public:
  explicit Progress(std::string label);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  // Redraws with bytes received so far, at most ten times a second.
  void Update(std::uint64_t bytes);
  // Says what the retrieval waits for, with the time since the start going on by the second
  // until the next Update, Waiting or Clear: the first response may be seconds away.
  void Waiting(const std::string& what);
  // Clears the line.
  void Clear();
  bool shown() const { return shown_; }

 private:
  void Draw(std::uint64_t bytes);
  std::string Fit(const std::string& figures) const;
  void Show(std::string line);
  std::string Elapsed() const;
  void StopTicking();

  std::string label_;
  bool shown_;
  unsigned step_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
  // The waiting line's redraws come from ticker_; draw_ keeps its lines and the others apart.
  std::mutex draw_;
  std::condition_variable stop_;
  bool ticking_ = false;
  std::thread ticker_;
};

// A byte count for people: "512 B", "12.3 KiB", "4.0 MiB".
std::string HumanBytes(double bytes);

}  // namespace puxras
