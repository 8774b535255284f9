// Plain TCP for the remote-requester tests: a client socket, and a relay that passes every
// byte between a requester and the host and keeps a copy of all of them, as a capture of the
// loopback traffic would.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace e2e {

// A connected TCP socket to 127.0.0.1:port, or -1.
int TcpConnect(int port);
// The port a host's log names in its line "listening on TCP 127.0.0.1 port N"; 0 when none.
int TcpPortOf(const std::string& host_log);
// Reads what fd receives until it is closed or timeout_ms pass; *closed says which.
std::string ReadUntilClosed(int fd, int timeout_ms, bool* closed);

class TcpRelay {
 public:
  // Listens on a free port of 127.0.0.1 and relays each connection to 127.0.0.1:upstream.
  explicit TcpRelay(int upstream);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int port() const { return port_; }
  // Every byte relayed so far, both ways.
  std::string Captured() const;

 private:
  void Run();
  void Pump(int a, int b);

  int upstream_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::string captured_;
  std::thread thread_;
};

}  // namespace e2e
