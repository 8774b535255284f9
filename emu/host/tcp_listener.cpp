#include "emu/host/tcp_listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "emu/os/unique_fd.h"

namespace emu::host {
namespace {

// Connections waiting for their hello wait in the listener's queue of half-made ones, which
// is as long as the backlog: a short one would overflow under a flood, and the kernel would
// then answer with SYN cookies, which hand over connections before they have said anything.
constexpr int kBacklog = 1024;
// A TLS client speaks first: a connection is taken only once its hello has come, or after
// this many seconds without one (then the handshake time-out and limits deal with it), so a
// flood of connections that never speak waits in the kernel, not in the host's handshakes.
constexpr int kDeferAcceptSeconds = 1;

}  // namespace

int OpenTcpListener(const TransportConfig& cfg, u32* port, std::string* err) {
  const std::string where = cfg.tcp_address + " port " + std::to_string(cfg.tcp_port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const int rc =
      getaddrinfo(cfg.tcp_address.c_str(), std::to_string(cfg.tcp_port).c_str(), &hints, &found);
  if (rc != 0) {
    *err = "[transport] tcp_address " + cfg.tcp_address +
           " is no numeric address: " + gai_strerror(rc);
    return -1;
  }
  UniqueFd fd(socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int on = 1;
  const bool ok =
      fd.valid() && setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 &&
      setsockopt(fd.get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &kDeferAcceptSeconds,
                 sizeof kDeferAcceptSeconds) == 0 &&
      bind(fd.get(), found->ai_addr, found->ai_addrlen) == 0 && listen(fd.get(), kBacklog) == 0;
  freeaddrinfo(found);
  if (!ok) {
    *err = "cannot listen on " + where + ": " + std::strerror(errno);
    return -1;
  }
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    *err = "cannot read the port of " + where + ": " + std::strerror(errno);
    return -1;
  }
  const in_port_t net = addr.ss_family == AF_INET6
                            ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                            : reinterpret_cast<sockaddr_in*>(&addr)->sin_port;
  *port = ntohs(net);
  return fd.release();
}

}  // namespace emu::host
