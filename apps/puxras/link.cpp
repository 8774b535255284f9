#include "apps/puxras/link.h"

#include <poll.h>
#include <sched.h>

#include <cerrno>

namespace puxras {

LinkRead ReceiveAppending(Link& link, std::string* into, Clock::time_point deadline) {
  char chunk[65536];
  const iovec part{chunk, sizeof chunk};
  std::size_t got = 0;
  const LinkRead r = link.Receive(&part, 1, &got, deadline);
  if (r == LinkRead::kData) into->append(chunk, got);
  return r;
}

bool WaitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the read or write says what is wrong
  }
}

bool AnswerWait::AskAgain() {
  constexpr auto kMoment = std::chrono::microseconds(200);
  const Clock::time_point now = Clock::now();
  if (until_ == Clock::time_point{}) until_ = now + kMoment;
  if (now >= until_) return false;
  sched_yield();
  return true;
}

bool PeerClosed(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  int n;
  do {
    n = poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n != 0 && (n < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0);
}

}  // namespace puxras
