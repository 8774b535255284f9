#include "apps/puxras/socket_road.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "apps/common/station_folder.h"
#include "apps/puxras/tls_road.h"

namespace puxras {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kCountSize = 4;
constexpr std::size_t kPrefixSize = 4;
constexpr std::size_t kHeaderSize = 10;
constexpr std::size_t kCorrelation = 2;
constexpr std::size_t kMaxBuffer = 65535;

class Socket {
 public:
  Socket() : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool Connect(const Socket& s, const std::string& dir, std::string* err) {
  const std::string path = dir + "/srd.sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    *err = "the socket path " + path + " is too long for a UNIX socket address (at most " +
           std::to_string(sizeof addr.sun_path - 1) + " bytes)";
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (s.fd() >= 0 && connect(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return true;
  const std::string hint = ": start one with `puxstation run`, or give --direct to handle the request in this process";
  if (errno == ENOENT) {
    *err = "no station host serves " + dir + " (there is no srd.sock)" + hint;
  } else if (errno == ECONNREFUSED) {
    *err = "no station host serves " + dir + " (srd.sock is left from a host that ended)" + hint;
  } else {
    *err = "cannot connect to " + path + ": " + std::strerror(errno);
  }
  return false;
}

// Waits for fd to be ready for events until the deadline; false when the time is up.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the read or write says what is wrong
  }
}

bool SendAll(int fd, const std::string& bytes, Clock::time_point deadline, std::string* err) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (!WaitFor(fd, POLLOUT, deadline)) {
      *err = "the station host took no request within the time-out";
      return false;
    }
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n < 0) {
      *err = std::string("the station host closed the connection: ") + std::strerror(errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

enum class Read { kFrame, kTimedOut, kClosed, kBroken };

// Reads one frame's buffer into *buffer.
Read ReadFrame(int fd, std::string* pending, std::string* buffer, Clock::time_point deadline) {
  while (true) {
    if (pending->size() >= kCountSize) {
      const std::uint32_t count = Le32(reinterpret_cast<const unsigned char*>(pending->data()));
      if (count < kPrefixSize + kHeaderSize || count > kMaxBuffer) return Read::kBroken;
      if (pending->size() >= kCountSize + count) {
        *buffer = pending->substr(kCountSize, count);
        pending->erase(0, kCountSize + count);
        return Read::kFrame;
      }
    }
    if (!WaitFor(fd, POLLIN, deadline)) return Read::kTimedOut;
    char chunk[65536];
    const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0) return Read::kClosed;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return Read::kClosed;
    }
    pending->append(chunk, static_cast<std::size_t>(n));
  }
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g second%s", s, s == 1.0 ? "" : "s");
  return text;
}

}  // namespace

bool SocketExchange(const GlobalOptions& global, const std::string& message, std::string* response,
                    std::string* err) {
  response->clear();
  if (message.size() < kHeaderSize) {
    *err = "a request message has at least its 10-byte header (the station host closes a "
           "connection that sends less)";
    return false;
  }
  if (!global.connect.empty()) return TlsExchange(global, message, response, err);
  std::string dir;
  if (!apps::StationFolder(global.station, &dir, err)) return false;
  Socket s;
  if (!Connect(s, dir, err)) return false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::llround(global.timeout * 1000));
  std::string frame(kCountSize + kPrefixSize, '\0');
  const auto count = static_cast<std::uint32_t>(kPrefixSize + message.size());
  for (std::size_t i = 0; i < kCountSize; ++i) frame[i] = static_cast<char>((count >> (8 * i)) & 0xFF);
  frame += message;
  if (!SendAll(s.fd(), frame, deadline, err)) return false;
  std::string pending, buffer;
  while (true) {
    switch (ReadFrame(s.fd(), &pending, &buffer, deadline)) {
      case Read::kTimedOut:
        std::fprintf(stderr,
                     "puxras: no response within %s: the station's security may have refused the "
                     "request, or it is no request (class 1) or has no handler for its function "
                     "and type\n",
                     Seconds(global.timeout).c_str());
        return true;
      case Read::kClosed:
        *err = "the station host closed the connection without a response (is this user "
               "admitted? see the [transport] group of the station)";
        return false;
      case Read::kBroken:
        *err = "the station host sent a frame that is not one";
        return false;
      case Read::kFrame:
        break;
    }
    // Responses carry the request's correlation word; anything else is not ours.
    if (buffer.compare(kPrefixSize + kCorrelation, 2, message, kCorrelation, 2) == 0) {
      *response = buffer.substr(kPrefixSize);
      return true;
    }
  }
}

}  // namespace puxras
