#include "tests/e2e/tcp_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>

namespace e2e {
namespace {

constexpr int kTickMs = 50;

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

int TcpConnect(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = Loopback(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

int TcpPortOf(const std::string& host_log) {
  std::smatch m;
  static const std::regex kLine("listening on TCP 127\\.0\\.0\\.1 port ([0-9]+)");
  return std::regex_search(host_log, m, kLine) ? std::stoi(m[1]) : 0;
}

std::string ReadUntilClosed(int fd, int timeout_ms, bool* closed) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string got;
  *closed = false;
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, kTickMs) <= 0) continue;
    char chunk[4096];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
      *closed = true;
      break;
    }
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

TcpRelay::TcpRelay(int upstream) : upstream_(upstream) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  socklen_t len = sizeof a;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      listen(listen_fd_, 8) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return;
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Run(); });
}

TcpRelay::~TcpRelay() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) close(listen_fd_);
}

std::string TcpRelay::Captured() const {
  std::lock_guard<std::mutex> lock(mu_);
  return captured_;
}

void TcpRelay::Run() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, kTickMs) <= 0) continue;
    const int in = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (in < 0) continue;
    const int out = TcpConnect(upstream_);
    if (out >= 0) Pump(in, out);
    close(in);
    if (out >= 0) close(out);
  }
}

// Both ways until either side closes; one requester at a time is all the tests need.
void TcpRelay::Pump(int a, int b) {
  while (!stop_) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    if (poll(p, 2, kTickMs) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char chunk[16384];
      const ssize_t n = recv(p[i].fd, chunk, sizeof chunk, 0);
      if (n <= 0) return;
      {
        std::lock_guard<std::mutex> lock(mu_);
        captured_.append(chunk, static_cast<std::size_t>(n));
      }
      const int to = i == 0 ? b : a;
      if (send(to, chunk, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
    }
  }
}

}  // namespace e2e
