#include "emu/host/listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "emu/os/unique_fd.h"

namespace emu::host {
namespace {

constexpr int kBacklog = 128;

std::string Failed(const char* what, const std::string& path) {
  return std::string(what) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string PendingSocketPath(const TransportConfig& cfg) {
  // As long as "srd.sock", so whatever fits one fits the other.
  const std::size_t slash = cfg.socket_path.rfind('/');
  return cfg.socket_path.substr(0, slash + 1) + "srd.bind";
}

int OpenListener(const TransportConfig& cfg, std::string* err) {
  if (!SocketPathFits(cfg.socket_path, err)) return -1;
  const std::string pending = PendingSocketPath(cfg);
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    *err = Failed("cannot make a socket for", cfg.socket_path);
    return -1;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, pending.c_str(), pending.size() + 1);
  unlink(pending.c_str());
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    *err = Failed("cannot bind", pending);
    return -1;
  }
  const mode_t mode = cfg.has_group ? 0660 : 0600;
  if ((cfg.has_group && chown(pending.c_str(), static_cast<uid_t>(-1), cfg.group) != 0) ||
      chmod(pending.c_str(), mode) != 0) {
    *err = Failed("cannot set the owner and mode of", pending);
    unlink(pending.c_str());
    return -1;
  }
  if (listen(fd.get(), kBacklog) != 0) {
    *err = Failed("cannot listen on", pending);
    unlink(pending.c_str());
    return -1;
  }
  return fd.release();
}

bool PublishListener(const TransportConfig& cfg, std::string* err) {
  const std::string pending = PendingSocketPath(cfg);
  if (rename(pending.c_str(), cfg.socket_path.c_str()) != 0) {
    *err = Failed("cannot put the socket in place at", cfg.socket_path);
    unlink(pending.c_str());
    return false;
  }
  return true;
}

}  // namespace emu::host
