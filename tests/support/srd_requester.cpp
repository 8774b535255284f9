/*
 * Connects to a Unix stream socket and exchanges frames over it, a received one being a 4-byte
 * little-endian count and that many bytes. Send writes its bytes as given, so the caller supplies
 * the framing. Next gathers what recv delivers in pending_, which outlives the call, so a frame
 * cut short by a time-out can be completed by a later call.
 */
#include "tests/support/srd_requester.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace test {
namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

Requester::Requester(const std::string& socket_path) {
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  if (fd_ >= 0 && connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

Requester::~Requester() {
  if (fd_ >= 0) close(fd_);
}

bool Requester::Send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return; SIGPIPE would by default end the test
    // process.
    const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

Requester::Got Requester::Next(std::string* buffer, int timeout_ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    // A count of 10 needs 14 bytes pending: 10 go to buffer and 14 are erased, leaving the start
    // of any following frame.
    if (pending_.size() >= 4 && pending_.size() >= 4 + srd::Le32(pending_, 0)) {
      const std::uint32_t count = srd::Le32(pending_, 0);
      *buffer = pending_.substr(4, count);
      pending_.erase(0, 4 + count);
      return Got::kFrame;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return Got::kTimedOut;
    pollfd p{fd_, POLLIN, 0};
    // A time-out or an interrupted poll goes round again, where the time left decides.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[65536];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return Got::kClosed;
    pending_.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace test
