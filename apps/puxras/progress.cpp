#include "apps/puxras/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace puxras {
namespace {

constexpr auto kRedraw = std::chrono::milliseconds(100);
constexpr auto kTick = std::chrono::milliseconds(250);
constexpr unsigned kTrack = 20;
constexpr unsigned kBlock = 4;
// The block runs to the right end of the track and back.
constexpr unsigned kSpan = kTrack - kBlock;
constexpr unsigned kPeriod = 2 * kSpan;
constexpr std::size_t kDefaultColumns = 80;

std::size_t TerminalColumns() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return kDefaultColumns;
}

}  // namespace

std::string HumanBytes(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  unsigned unit = 0;
  while (bytes >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

Progress::Progress(std::string label)
    : label_(std::move(label)),
      shown_(isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()),
      last_(start_ - kRedraw) {}

Progress::~Progress() { StopTicking(); }

void Progress::Update(std::uint64_t bytes) {
  if (!shown_) return;
  StopTicking();
  const auto now = std::chrono::steady_clock::now();
  if (now - last_ < kRedraw) return;
  last_ = now;
  Draw(bytes);
}

void Progress::Waiting(const std::string& what) {
  if (!shown_) return;
  StopTicking();
  const std::string text = ": waiting for " + what + "  ";
  Show(Fit(text + Elapsed()));
  ticking_ = true;
  ticker_ = std::thread([this, text] {
    std::unique_lock<std::mutex> lock(draw_);
    while (!stop_.wait_for(lock, kTick, [this] { return !ticking_; })) Show(Fit(text + Elapsed()));
  });
}

void Progress::StopTicking() {
  if (!ticker_.joinable()) return;
  {
    const std::lock_guard<std::mutex> lock(draw_);
    ticking_ = false;
  }
  stop_.notify_all();
  ticker_.join();
}

// The label and figures on one line, the label cut first: the figures are what changes. On a
// terminal too narrow for any of the label, the figures stand alone, without the ": " or " "
// that joins them to it.
std::string Progress::Fit(const std::string& figures) const {
  const std::size_t columns = TerminalColumns() - 1;
  if (label_.size() + figures.size() <= columns) return label_ + figures;
  if (figures.size() + 4 >= columns)
    return figures.substr(std::min(figures.find_first_not_of(": "), figures.size()));
  return label_.substr(0, columns - figures.size() - 3) + "..." + figures;
}

void Progress::Draw(std::uint64_t bytes) {
  std::string bar(kTrack, ' ');
  const unsigned at = step_ % kPeriod;
  const unsigned left = at <= kSpan ? at : kPeriod - at;
  for (unsigned i = 0; i < kBlock; ++i) bar[left + i] = '=';
  ++step_;
  const double secs =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  const double rate = secs > 0 ? static_cast<double>(bytes) / secs : 0;
  const std::string figures = " [" + bar + "] " + HumanBytes(static_cast<double>(bytes)) + "  " +
                              HumanBytes(rate) + "/s  " + Elapsed();
  Show(Fit(figures));
}

std::string Progress::Elapsed() const {
  const auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
          .count();
  char text[24];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(secs / 60),
                static_cast<long long>(secs % 60));
  return text;
}

// Cut to the terminal's width, so the line never wraps and \r returns to its start.
void Progress::Show(std::string line) {
  const std::size_t columns = TerminalColumns() - 1;
  if (line.size() > columns) line.resize(columns);
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  std::fflush(stderr);
}

void Progress::Clear() {
  if (!shown_) return;
  StopTicking();
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
}

}  // namespace puxras
