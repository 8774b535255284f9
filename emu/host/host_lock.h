// The lock file host.lock in the station folder: a running host holds a write lock on it
// (an open-file-description lock, so the kernel lets go of it however the host ends) and has
// written its process id into it. Anyone can ask whether a host runs without taking the lock.
#pragma once

#include <sys/types.h>

#include <string>

namespace emu::host {

class HostLock {
 public:
  HostLock() = default;
  ~HostLock();
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

  // Takes the lock of the station in dir and writes this process's id. False with a message
  // (naming the running host's process) when another host holds it.
  bool Acquire(const std::string& dir, std::string* err);

 private:
  int fd_ = -1;
};

struct HostState {
  bool running = false;
  pid_t pid = 0;  // the running host's process, when it wrote one
};

// Whether a host holds the lock of the station in dir.
HostState QueryHost(const std::string& dir);

enum class LockHolder { Holds, DoesNot, CannotTell };

// Whether process pid itself holds the lock of the station in dir: one of its open files is
// that host.lock with a write lock on it (/proc/PID/fdinfo lists the locks of each). The pid
// written in the file may since belong to another process. CannotTell when /proc does not show
// that process's files to this user.
LockHolder ProcessHoldsLock(const std::string& dir, pid_t pid);

}  // namespace emu::host
