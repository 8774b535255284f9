#include "emu/fleet/stream_requester.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "emu/fleet/host_frames.h"
#include "emu/host/frames.h"

namespace emu::fleet {
namespace {

// The largest frame the host writes: the count, the prefix and a response, whose length is a
// u16. The buffer holds two, so that a read never waits for the frame before to be taken.
constexpr std::size_t kLargestFrame = host::kResponseHead + 65535;
constexpr std::size_t kInBuffer = 2 * kLargestFrame;

}  // namespace

bool StreamRequester::Open(const AdoptFn& adopt, uid_t uid, const std::string& identity,
                           std::string* why) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
    *why = std::string("no socket pair for it: ") + std::strerror(errno);
    return false;
  }
  if (!adopt(fds[1], uid, identity, why)) {
    close(fds[0]);
    return false;
  }
  fd_ = fds[0];
  in_.resize(kInBuffer);
  return true;
}

void StreamRequester::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void StreamRequester::Ask(std::span<const u8> message) {
  AppendRequestFrame(message, &out_);
  asked_.push_back(CorrelationOf(message));
  // A failed write shows as the host gone when Next waits.
  if (fd_ >= 0) Write();
}

bool StreamRequester::Write() {
  while (out_done_ < out_.size()) {
    const ssize_t n =
        send(fd_, out_.data() + out_done_, out_.size() - out_done_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n < 0) return false;
    out_done_ += static_cast<std::size_t>(n);
  }
  out_.clear();
  out_done_ = 0;
  return true;
}

bool StreamRequester::Read() {
  if (in_end_ == in_.size()) {
    // A frame larger than the buffer: no host writes one.
    if (in_begin_ == 0) return false;
    std::memmove(in_.data(), in_.data() + in_begin_, in_end_ - in_begin_);
    in_end_ -= in_begin_;
    in_begin_ = 0;
  }
  for (;;) {
    const ssize_t n = recv(fd_, in_.data() + in_end_, in_.size() - in_end_, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    in_end_ += static_cast<std::size_t>(n);
    return true;
  }
}

StreamRequester::Answer StreamRequester::Next(int wake_fd, std::chrono::milliseconds timeout,
                                              std::span<const u8>* response) {
  if (fd_ < 0) return Answer::kGone;
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t used = 0;
    while (const std::optional<HostFrame> f = NextHostFrame(
               std::span<const u8>(in_.data() + in_begin_, in_end_ - in_begin_), &used)) {
      in_begin_ += used;
      // Lease notices say only that a chunk request waits; its answer comes later.
      if (f->kind == HostFrame::Kind::kOther) continue;
      if (asked_.empty() || f->correlation != asked_.front()) continue;
      asked_.pop_front();
      if (f->kind == HostFrame::Kind::kSecurityRefused) return Answer::kSecurityRefused;
      if (f->kind == HostFrame::Kind::kHandlerSilent) return Answer::kHandlerSilent;
      *response = f->message;
      return Answer::kResponse;
    }
    if (in_begin_ == in_end_) in_begin_ = in_end_ = 0;
    if (!Write()) return Answer::kGone;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Answer::kQuiet;
    pollfd fds[2] = {{fd_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0},
                     {wake_fd, POLLIN, 0}};
    const int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return Answer::kGone;
    if (ready <= 0) continue;
    if ((fds[1].revents & POLLIN) != 0) {
      std::uint64_t count;
      if (read(wake_fd, &count, sizeof count) < 0) count = 0;
      return Answer::kWoken;
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !Read()) return Answer::kGone;
  }
}

}  // namespace emu::fleet
