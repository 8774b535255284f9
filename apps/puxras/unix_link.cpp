// The link to a station host on the same machine: its srd.sock.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "apps/puxras/link.h"

namespace puxras {
namespace {

class UnixLink final : public Link {
 public:
  explicit UnixLink(int fd) : fd_(fd) {}
  ~UnixLink() override { close(fd_); }
  UnixLink(const UnixLink&) = delete;
  UnixLink& operator=(const UnixLink&) = delete;

  bool Send(const std::string& bytes, Clock::time_point deadline, std::string* err) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n =
          send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        done += static_cast<std::size_t>(n);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!WaitFor(fd_, POLLOUT, deadline)) {
          *err = "the station host took no request within the time-out";
          return false;
        }
      } else if (errno != EINTR) {
        *err = std::string("the station host closed the connection: ") + std::strerror(errno);
        return false;
      }
    }
    return true;
  }

  LinkRead Receive(const iovec* parts, int count, std::size_t* got,
                   Clock::time_point deadline) override {
    msghdr msg{};
    msg.msg_iov = const_cast<iovec*>(parts);
    msg.msg_iovlen = static_cast<std::size_t>(count);
    AnswerWait wait;
    while (true) {
      const ssize_t n = recvmsg(fd_, &msg, MSG_DONTWAIT);
      if (n > 0) {
        *got = static_cast<std::size_t>(n);
        return LinkRead::kData;
      }
      if (n == 0) return LinkRead::kClosed;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return LinkRead::kClosed;
      if (!wait.AskAgain() && !WaitFor(fd_, POLLIN, deadline)) return LinkRead::kTimedOut;
    }
  }

  bool ClosedByPeer() override { return PeerClosed(fd_); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<Link> OpenUnixLink(const std::string& dir, std::string* err) {
  const std::string path = dir + "/srd.sock";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    *err = "the socket path " + path + " is too long for a UNIX socket address (at most " +
           std::to_string(sizeof addr.sun_path - 1) + " bytes)";
    return nullptr;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    return std::make_unique<UnixLink>(fd);
  }
  const int error = errno;
  if (fd >= 0) close(fd);
  const std::string hint =
      ": start one with `puxstation run`, or give --direct to handle the request in this process";
  if (error == ENOENT) {
    *err = "no station host serves " + dir + " (there is no srd.sock)" + hint;
  } else if (error == ECONNREFUSED) {
    *err = "no station host serves " + dir + " (srd.sock is left from a host that ended)" + hint;
  } else if (error == EACCES) {
    *err = "cannot connect to " + path + ": " + std::strerror(error) +
           ": the host admits the users of the station's [transport] group; ask for this user to "
           "be added to it (then log in again), or give --direct";
  } else {
    *err = "cannot connect to " + path + ": " + std::strerror(error);
  }
  return nullptr;
}

}  // namespace puxras
