#include "apps/puxstation/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace puxstation {

bool NotifyServiceManager(const std::string& state, std::string* err) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || name[0] == '\0') return true;
  const std::size_t length = std::strlen(name);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if ((name[0] != '/' && name[0] != '@') || length >= sizeof addr.sun_path) {
    *err = std::string("NOTIFY_SOCKET is neither a socket path nor an abstract name: ") + name;
    return false;
  }
  std::memcpy(addr.sun_path, name, length);
  if (name[0] == '@') addr.sun_path[0] = '\0';
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = std::string("cannot make a socket to tell the service manager: ") + std::strerror(errno);
    return false;
  }
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  const ssize_t sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&addr), size);
  const int error = errno;
  close(fd);
  if (sent != static_cast<ssize_t>(state.size())) {
    *err = std::string("cannot tell the service manager at ") + name + ": " +
           (sent < 0 ? std::strerror(error) : "the message was cut short");
    return false;
  }
  return true;
}

}  // namespace puxstation
