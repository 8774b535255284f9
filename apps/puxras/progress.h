// The progress line of a retrieval on a terminal: a moving bar (the size is not known until
// the end), the bytes so far, the rate and the time since the start, cut to the terminal's
// width. Nothing at all when standard error is no terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace puxras {

class Progress {
 public:
  explicit Progress(std::string label);
  // Redraws with bytes received so far, at most ten times a second.
  void Update(std::uint64_t bytes);
  // Says what the retrieval waits for before its first bytes.
  void Waiting(const std::string& what);
  // Clears the line.
  void Clear();
  bool shown() const { return shown_; }

 private:
  void Draw(std::uint64_t bytes);
  std::string Fit(const std::string& figures) const;
  void Show(std::string line);
  std::string Elapsed() const;

  std::string label_;
  bool shown_;
  unsigned step_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
};

// A byte count for people: "512 B", "12.3 KiB", "4.0 MiB".
std::string HumanBytes(double bytes);

}  // namespace puxras
