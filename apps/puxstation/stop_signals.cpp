#include "apps/puxstation/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace puxstation {
namespace {

int g_pipe[2] = {-1, -1};

void OnSignal(int sig) {
  const int saved = errno;
  const auto b = static_cast<unsigned char>(sig);
  if (write(g_pipe[1], &b, 1) < 0) {
    // A full pipe already holds a signal to stop on.
  }
  errno = saved;
}

}  // namespace

bool InstallStopSignals(std::string* err) {
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    *err = std::string("cannot make the signal pipe: ") + std::strerror(errno);
    return false;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGINT, SIGTERM}) {
    if (sigaction(sig, &sa, nullptr) != 0) {
      *err = std::string("cannot install the signal handlers: ") + std::strerror(errno);
      return false;
    }
  }
  return true;
}

int WaitForStopSignal() {
  const int flags = fcntl(g_pipe[0], F_GETFL);
  fcntl(g_pipe[0], F_SETFL, flags & ~O_NONBLOCK);
  unsigned char b = 0;
  while (read(g_pipe[0], &b, 1) != 1) {
  }
  return b;
}

}  // namespace puxstation
