// The transport's own limit: a server on a UNIX socket with srd.sock's framing that answers
// every request frame at once with its message (four zero bytes, then the message), on one
// epoll thread and no worker. Runs until SIGTERM or SIGINT.
//   srd_echo_server SOCKET_PATH
#include <fcntl.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "rassrd/platform/bytes.h"

namespace {

constexpr int kMaxEvents = 64;
constexpr std::size_t kReadSize = 65536;
constexpr std::uint32_t kPrefix = 4;
constexpr int kBacklog = 512;

volatile std::sig_atomic_t g_stop = 0;
void OnStop(int) { g_stop = 1; }

struct Peer {
  std::vector<unsigned char> in;
  std::vector<unsigned char> out;
  std::size_t sent = 0;
};

// Moves every whole frame of in to out as its answer.
void Answer(Peer& p) {
  std::size_t at = 0;
  while (p.in.size() - at >= 4) {
    const std::uint32_t count = GetU32(p.in.data() + at);
    if (p.in.size() - at - 4 < count) break;
    const std::size_t start = p.out.size();
    p.out.insert(p.out.end(), p.in.begin() + static_cast<long>(at),
                 p.in.begin() + static_cast<long>(at + 4 + count));
    if (count >= kPrefix) std::memset(p.out.data() + start + 4, 0, kPrefix);
    at += 4 + count;
  }
  p.in.erase(p.in.begin(), p.in.begin() + static_cast<long>(at));
}

bool Flush(int fd, Peer& p) {
  while (p.sent < p.out.size()) {
    const ssize_t n =
        send(fd, p.out.data() + p.sent, p.out.size() - p.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    if (n <= 0) return false;
    p.sent += static_cast<std::size_t>(n);
  }
  p.out.clear();
  p.sent = 0;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: srd_echo_server SOCKET_PATH\n");
    return 2;
  }
  std::signal(SIGTERM, OnStop);
  std::signal(SIGINT, OnStop);
  const int listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", argv[1]);
  unlink(argv[1]);
  if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd, kBacklog) != 0) {
    std::perror("srd_echo_server: listen");
    return 1;
  }
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  epoll_event lev{EPOLLIN, {.fd = listen_fd}};
  epoll_ctl(ep, EPOLL_CTL_ADD, listen_fd, &lev);
  std::unordered_map<int, Peer> peers;
  std::vector<unsigned char> buf(kReadSize);
  epoll_event events[kMaxEvents];
  while (g_stop == 0) {
    const int n = epoll_wait(ep, events, kMaxEvents, 200);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listen_fd) {
        for (int c;
             (c = accept4(listen_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
          epoll_event ev{EPOLLIN, {.fd = c}};
          epoll_ctl(ep, EPOLL_CTL_ADD, c, &ev);
          peers[c];
        }
        continue;
      }
      Peer& p = peers[fd];
      bool open = true;
      if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) != 0) {
        const ssize_t got = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) open = false;
        if (got > 0) {
          p.in.insert(p.in.end(), buf.begin(), buf.begin() + got);
          Answer(p);
        }
      }
      if (open) open = Flush(fd, p);
      if (!open) {
        epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        peers.erase(fd);
        continue;
      }
      epoll_event ev{p.out.empty() ? EPOLLIN : static_cast<std::uint32_t>(EPOLLIN | EPOLLOUT),
                     {.fd = fd}};
      epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev);
    }
  }
  unlink(argv[1]);
  return 0;
}
