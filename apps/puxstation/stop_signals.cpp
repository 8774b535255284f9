#include "apps/puxstation/stop_signals.h"

#include <signal.h>

#include <cstring>

namespace puxstation {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

bool InstallStopSignals(std::string* err) {
  const sigset_t set = StopSet();
  if (const int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
    *err = std::string("cannot block SIGINT, SIGTERM and SIGHUP: ") + std::strerror(rc);
    return false;
  }
  return true;
}

int WaitForStopSignal() {
  const sigset_t set = StopSet();
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  return sig;
}

}  // namespace puxstation
