#include "emu/os/child_reaper.h"

#include <pthread.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>

namespace emu {
namespace {

void* Reap(void* arg) {
  int status = 0;
  WaitChild(static_cast<pid_t>(reinterpret_cast<std::intptr_t>(arg)), &status);
  return nullptr;
}

}  // namespace

bool WaitChild(pid_t pid, int* status) {
  for (;;) {
    if (waitpid(pid, status, 0) == pid) return true;
    if (errno != EINTR) return false;
  }
}

void ReapChild(pid_t pid) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  void* arg = reinterpret_cast<void*>(static_cast<std::intptr_t>(pid));
  const int rc = pthread_create(&thread, &attr, Reap, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) Reap(arg);
}

}  // namespace emu
